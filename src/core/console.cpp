#include "core/console.h"

#include <iostream>

namespace korvendal {
namespace {

// The one piece of per-thread state: which stream the thread's console is.
thread_local std::ostream* t_console = nullptr;

}  // namespace

std::ostream& console() { return t_console != nullptr ? *t_console : std::cout; }

ConsoleRedirect::ConsoleRedirect(std::ostream& to) : previous_(t_console) { t_console = &to; }

ConsoleRedirect::~ConsoleRedirect() { t_console = previous_; }

}  // namespace korvendal
