#pragma once
// The Fire_ operations: each event of _IGameManagerCtrlEvents delivered to the control's
// connected sinks, on the control's thread.
//
// Delivery follows the connection list in order; the first sink whose Invoke fails ends that
// event's delivery, and its failure (with the exception information it gave, handed to the
// thread's error information) is the result. Callers ignore the result.

#include <string>

#include "platform/com/connection_point.h"

namespace tgm {

class CGameManagerCtrlEvents {
  public:
    // point must outlive this object: it is the control's event connection point.
    explicit CGameManagerCtrlEvents(com::ConnectionPoint& point) : point(point) {}

    // cause: why, in the words of the log; empty: the code's own message says it all.
    HRESULT Fire_OnError(LONG errorCode, const std::string& cause = {});
    HRESULT Fire_OnDownloadUpdate(const std::string& gameID, LONG bytesDownloaded, LONG bytesTotal);
    HRESULT Fire_OnGameStart(const std::string& gameID);
    HRESULT Fire_OnGameEnd(const std::string& gameID);
    HRESULT Fire_OnDownloadComplete(const std::string& gameID);
    HRESULT Fire_OnInstallStart(const std::string& gameID);
    HRESULT Fire_OnInstallEnd(const std::string& gameID);
    HRESULT Fire_OnUninstallStart(const std::string& gameID);
    HRESULT Fire_OnUninstallEnd(const std::string& gameID);

    // The last OnError fired, for the control's host: its code (0: none yet) and its cause.
    struct Failure {
        LONG code = 0;
        std::string cause;
    };
    const Failure& LastFailure() const { return lastFailure; }

  private:
    HRESULT FireWithGame(DISPID id, const std::string& gameID);

    Failure lastFailure;

    com::ConnectionPoint& point;
};

}  // namespace tgm
