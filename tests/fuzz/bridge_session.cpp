// The bridge's connections on any bytes: an HTTP request, then (when the handshake passes)
// WebSocket frames, sent over a fresh loopback connection into a real HTTP session of the
// bridge, whose pages host real controls. No input may crash, leak or trip a sanitizer; whatever
// the bridge answers starts as an HTTP response; and every connection ends, within a second,
// once the peer has stopped sending.
//
// The bridge checks that Host names its own port, which differs from run to run: the text
// "127.0.0.1:47617" of an input stands for that address.

#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bridge/http_session.h"
#include "bridge/net.h"
#include "bridge/shared_state.h"
#include "config/registry_functions.h"
#include "resources/string_table.h"
#include "tests/control/control_fixture.h"
#include "tests/fuzz/fuzz_check.h"

using namespace tgm;
using namespace tgm::bridge;

namespace {

constexpr char kPortStandIn[] = "127.0.0.1:47617";

struct World {
    test::ControlWorld site;  // the module registered in a registry of its own
    test::TempDir documents;
    net::io_context ioc{1};
    net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(ioc);
    tcp::acceptor acceptor{ioc, {net::ip::address_v4::loopback(), 0}};
    std::shared_ptr<SharedState> state;
    std::string address;

    World() {
        // The product list and catalog come from files: every page loads them on its own
        // thread, and a file can't keep a page waiting the way a busy server can.
        const std::string list = (documents / "products.xml").string();
        const std::string catalog = (documents / "catalog.xml").string();
        test::WriteFile(catalog,
                        "<Response><Settings><ProductName>testprod</ProductName>"
                        "<TambleStreamSite>site</TambleStreamSite></Settings><Games>"
                        "<Game><ID>sample</ID><URL>file:///nowhere</URL></Game>"
                        "</Games></Response>");
        test::WriteFile(list,
                        "<Response><Products><Product><ProductName>testprod</ProductName>"
                        "<URL>file://" +
                            catalog + "</URL></Product></Products></Response>");
        char key[260];
        LoadStringA(IDS_REGKEY_SETTINGS, key, sizeof key);
        WriteRegistryString(key, "ProductListURL", "file://" + list, HKEY_LOCAL_MACHINE);

        Settings settings;
        settings.version = "fuzz";
        settings.handshakeTimeout = std::chrono::seconds(1);
        // One page at a time: each input's page must be gone before the next one starts.
        settings.maxPages = 1;
        state = std::make_shared<SharedState>(ioc, settings);
        address = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    }
};

// Kept for the life of the process: pages' threads may still be ending when it exits.
World& TheWorld() {
    static World* world = new World;
    return *world;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
    TheWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& world = TheWorld();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    for (auto at = bytes.find(kPortStandIn); at != std::string::npos;
         at = bytes.find(kPortStandIn, at + world.address.size()))
        bytes.replace(at, sizeof kPortStandIn - 1, world.address);

    // The fuzzer's own timer interrupts blocking calls now and then: those are made again.
    beast::error_code ec;
    tcp::socket client(world.ioc);
    do client.connect(world.acceptor.local_endpoint(), ec);
    while (ec == net::error::interrupted);
    FUZZ_CHECK(!ec, "connect");
    tcp::socket server(world.ioc);
    do world.acceptor.accept(server, ec);
    while (ec == net::error::interrupted);
    FUZZ_CHECK(!ec, "accept");
    std::make_shared<HttpSession>(std::move(server), "127.0.0.1 (fuzz)", world.state)->Run();
    net::write(client, net::buffer(bytes), ec);  // write retries an interrupted send itself
    FUZZ_CHECK(!ec, "send");
    client.shutdown(tcp::socket::shutdown_send, ec);
    client.non_blocking(true, ec);

    std::string answer;
    bool ended = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!ended && std::chrono::steady_clock::now() < end) {
        world.ioc.run_for(std::chrono::milliseconds(1));
        char buffer[4096];
        for (;;) {
            const std::size_t n = client.read_some(net::buffer(buffer), ec);
            if (ec == net::error::would_block || ec == net::error::interrupted) break;
            if (ec) {
                ended = true;  // the bridge closed its side
                break;
            }
            answer.append(buffer, n);
        }
    }
    FUZZ_CHECK(ended, "the connection ends once the peer stops sending");
    // Its page's control thread ends and is joined soon after, so that no thread outlives
    // the input (the leak check between inputs stops every thread, and one that is ending then
    // can hang it; one still ending when the fuzzer exits would meet the process's statics
    // gone).
    const auto reaped = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (world.state->ControlsRunning() > 0 && std::chrono::steady_clock::now() < reaped)
        world.ioc.run_for(std::chrono::milliseconds(1));
    FUZZ_CHECK(world.state->ControlsRunning() == 0,
               "a page's control is released once its connection ends");
    FUZZ_CHECK(answer.empty() || answer.rfind("HTTP/1.1 ", 0) == 0, "an HTTP answer");
    return 0;
}
