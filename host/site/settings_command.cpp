// `tgm settings PRODUCTID`: the control's first step for a page, on its own: load the settings
// for a product, open today's log and write a line at each level.

#include <cstdio>
#include <string>

#include "config/registry_functions.h"
#include "config/registry_settings.h"
#include "host/site/site_commands.h"
#include "logging/log_time.h"
#include "logging/logger.h"
#include "platform/fs/fs.h"
#include "resources/public_identity.h"

namespace tgm::site {
namespace {

// The text describes what RunSettings does below: which values it reads, where the log goes, and
// the exit codes 0, 1 and 2 that its return statements use.
void PrintSettingsUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: tgm settings PRODUCTID\n\n"
                 "Loads the control's settings for PRODUCTID the way a page naming its product\n"
                 "does, and shows that settings and log work:\n"
                 "  - reads LogFilePath, LogLevel and ProductListURL from the registry key\n"
                 "    HKEY_LOCAL_MACHINE\\Software\\Quorvane\\TambleGameManager and prints them;\n"
                 "  - opens today's log file (logs-YYYYMMDD.log) in LogFilePath, else beside\n"
                 "    this program in a build tree, else (installed) in the user's\n"
                 "    $XDG_STATE_HOME/tgm/logs, keeping the five newest log files there;\n"
                 "  - writes one line at each level that LogLevel enables (Debug 1, Info 2,\n"
                 "    Warn 4, Error 8; 15 enables all, 0 or a missing value none) and prints\n"
                 "    where they went.\n\n"
                 "TGM_REGISTRY_DIR names the folder of the registry hives to use.\n"
                 "Exit status: 0 when the log file is there, 1 when it could not be opened, 2 for\n"
                 "bad arguments.\n");
}

// Names bits 0 to 3 of mask, lowest first, separated by spaces: 5 gives "Debug Warn", 15 all four,
// 0 "none". Higher bits are ignored.
std::string LevelNames(DWORD mask) {
    std::string names;
    const char* const kNames[] = {"Debug", "Info", "Warn", "Error"};
    for (int bit = 0; bit < 4; ++bit)
        if (mask & (1u << bit)) names += std::string(names.empty() ? "" : " ") + kNames[bit];
    return names.empty() ? "none" : names;
}

// An empty value is shown as "(not set: meaning)" so the output says what a missing value causes.
std::string OrNotSet(const std::string& value, const char* meaning) {
    return value.empty() ? std::string("(not set: ") + meaning + ")" : value;
}

}  // namespace

int RunSettings(const cli::Args& args) {
    // Help is recognized only when it is the sole argument; any other count, or an empty product
    // ID, prints the usage to stderr and returns 2.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        PrintSettingsUsage(stdout);
        return 0;
    }
    if (args.size() != 1 || args[0].empty()) {
        PrintSettingsUsage(stderr);
        return 2;
    }

    // Runs the control's own settings load first, which opens the logger used below.
    const ProductSettings settings = CRegistrySettings::Acquire()->LoadSettings(args[0]);

    // What the load just read, shown as stored.
    const std::string& key = settings.controlKeyPath;
    // These values are read again straight from the key the load used, so they are printed as
    // stored rather than as the load interpreted them.
    std::string directory = ReadRegistryString(key, kLogFilePathValue, HKEY_LOCAL_MACHINE);
    DWORD level = ReadRegistryDword(key, kLogLevelValue, HKEY_LOCAL_MACHINE);
    // 0xFFFFFFFF is the value this code treats as not set or not a number; it is shown that way
    // and counts as mask 0.
    DWORD mask = level == 0xFFFFFFFF ? 0 : level;
    // The expected log path is rebuilt here from the same folder rule and today's local date, so
    // it can be checked for existence afterwards.
    const std::string logFile =
        logging::LogFolder(directory) + "/" + logging::DailyFileName(logging::LocalNow());

    std::printf("product ID      %s\n", settings.productId.c_str());
    std::printf("settings key    HKEY_LOCAL_MACHINE\\%s\n", key.c_str());
    std::printf("LogFilePath     %s\n",
                OrNotSet(directory, "the log goes beside this program").c_str());
    if (level == 0xFFFFFFFF)
        std::printf("LogLevel        (not set or not a number: nothing is logged)\n");
    else
        std::printf("LogLevel        %u (%s)\n", mask, LevelNames(mask).c_str());
    std::printf("ProductListURL  %s\n",
                OrNotSet(settings.productListUrl, "no product list can be fetched").c_str());
    std::printf("log file        %s\n", logFile.c_str());

    std::string product = "product " + settings.productId;
    // All four levels are always called, and which lines reach the file depends on LogLevel. That
    // is why the report prints LevelNames(mask) rather than all four names.
    Logger().Debug("tgm settings: debug line for " + product);
    Logger().Info("tgm settings: info line for " + product);
    Logger().Warn("tgm settings: warning line for " + product);
    Logger().Error("tgm settings: error line for " + product);

    // The only test is that the file exists after logging; "lines written" repeats the enabled
    // levels and does not read the file back.
    if (!fs::Exists(logFile)) {
        std::fprintf(stderr, "tgm settings: the log file could not be opened: %s\n",
                     logFile.c_str());
        return 1;
    }
    std::printf("lines written   %s\n", LevelNames(mask).c_str());
    return 0;
}

}  // namespace tgm::site
