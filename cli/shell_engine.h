#pragma once

#include "command_types.h"

#include <QString>

#include <optional>
#include <type_traits>
#include <utility>

// The console a shell command acts through (the calls' or the conferences') and its engine, or
// the refusal to answer with instead: outside the shell there is no console, and without a
// media framework no engine.
template<typename Console>
struct ShellEngine
{
    using Engine = std::remove_pointer_t<decltype(std::declval<const Console &>().engine())>;

    Console *console = nullptr;
    Engine *engine = nullptr;
    std::optional<CommandResult> refusal;

    // outsideShell: the usage text outside the shell; unavailable: what the console's reason
    // follows when there is no engine.
    static ShellEngine of(const CommandContext &context, const QString &outsideShell, const QString &unavailable)
    {
        ShellEngine found;
        found.console = context.inShell ? Console::of(context.session) : nullptr;
        if (!found.console) {
            found.refusal = CommandResult::usage(outsideShell);
            return found;
        }
        found.engine = found.console->engine();
        if (!found.engine)
            found.refusal = CommandResult::failed(unavailable + found.console->unavailableReason());
        return found;
    }
};
