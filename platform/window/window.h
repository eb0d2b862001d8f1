#pragma once
// Hidden windows and their message queues: how work on other threads reaches a window's owner.
//
// A window belongs to the thread that created it. PostMessageA may be called from any thread;
// the message is queued for the owner thread and delivered, in posting order, when that thread
// pumps its queue. Posting to a destroyed (or never created) window fails and changes nothing.

#include <chrono>
#include <functional>
#include <memory>

#include "platform/base/win_types.h"

namespace tgm {

struct HWND__;
using HWND = HWND__*;

// The same name gives the same number in the whole process; numbers lie from 0xC000 to 0xFFFF.
UINT RegisterWindowMessageA(const char* name);

using WindowProcedure = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Creates a hidden window owned by the calling thread; its procedure runs on that thread.
HWND CreateHiddenWindow(WindowProcedure procedure);
// Only the owner thread may destroy a window; messages still queued for it are dropped.
BOOL DestroyWindow(HWND window);
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Posts a message that owns payload: the procedure gets the payload's address as wParam, valid
// while it runs; the payload is freed after delivery, or when the message is dropped (window
// destroyed, owner thread ended) or refused.
BOOL PostPayloadMessage(HWND window, UINT message, std::shared_ptr<const void> payload,
                        LPARAM lParam);

namespace window {

// A descriptor of the calling thread's queue that is readable while messages wait, so that a
// host's event loop can poll it beside its own descriptors. Valid for the thread's lifetime.
int QueueFd();
// Delivers every message waiting in the calling thread's queue; returns how many ran.
std::size_t PumpPending();
// Waits up to timeout for a message, then delivers what is waiting; returns how many ran.
std::size_t PumpFor(std::chrono::milliseconds timeout);

}  // namespace window
}  // namespace tgm
