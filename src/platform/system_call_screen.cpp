/*
 * Every operation fails with the same exception. The co_return after each throw is never reached
 * but makes the function a coroutine, so the error surfaces where the task is awaited.
 */
#include "platform/system_call_screen.h"

namespace {

[[noreturn]] void unavailable()
{
    throw SystemCallScreenError("this desktop has no system call screen");
}

} // namespace

QCoro::Task<> DesktopCallScreen::showIncomingCall(Json)
{
    unavailable();
    co_return;
}

QCoro::Task<> DesktopCallScreen::startOutgoingCall(Json)
{
    unavailable();
    co_return;
}

QCoro::Task<> DesktopCallScreen::setCallConnected(QString)
{
    unavailable();
    co_return;
}

QCoro::Task<> DesktopCallScreen::endCall(QString)
{
    unavailable();
    co_return;
}

QCoro::Task<> DesktopCallScreen::endAllCalls()
{
    unavailable();
    co_return;
}
