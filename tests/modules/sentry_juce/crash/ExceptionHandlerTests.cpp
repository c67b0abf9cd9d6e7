/*
 * Checks how ExceptionHandler installs and removes its crash signal handlers and its alternate
 * signal stack, without raising any signal. Each fixture test starts with earlier_handler on all
 * six crash signals, so a test can tell the handler's own entries apart from the ones that were
 * there before. current_handlers takes a snapshot of what each signal points to now, for
 * before-and-after comparisons. Two plain tests check which library the C++ unwinder resolves to
 * and that no debugger is reported.
 */
#include "ExceptionHandler.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>

#include <array>
#include <memory>
#include <string>

namespace
{
using SignalAction = struct sigaction;
using kx::crash::ExceptionHandler;

// Order matters because tests index arrays built from this one: index 0 is SIGSEGV and index 5 is
// SIGTRAP.
constexpr std::array<int, 6> crash_signals { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP };

// Does nothing; only its address is used, as a marker that a signal still has the fixture's
// handler.
void earlier_handler (int, siginfo_t*, void*) {}

// What each crash signal is handled by right now.
std::array<void*, crash_signals.size()> current_handlers()
{
    std::array<void*, crash_signals.size()> handlers {};
    for (std::size_t i = 0; i < crash_signals.size(); ++i)
    {
        SignalAction action {};
        sigaction (crash_signals[i], nullptr, &action);
        // A handler installed with SA_SIGINFO lives in sa_sigaction and any other lives in
        // sa_handler, so the flag picks which one to read. Either way it is compared as a plain
        // pointer.
        handlers[i] = (action.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<void*> (action.sa_sigaction)
                                                          : reinterpret_cast<void*> (action.sa_handler);
    }
    return handlers;
}

// Installs earlier_handler for the test and puts the original actions back afterwards.
class ExceptionHandlerInstall : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SignalAction action {};
        action.sa_sigaction = earlier_handler;
        action.sa_flags = SA_SIGINFO;
        sigemptyset (&action.sa_mask);
        // Saves each prior action into original so TearDown can restore it, even if a test leaves
        // a handler behind.
        for (std::size_t i = 0; i < crash_signals.size(); ++i)
            sigaction (crash_signals[i], &action, &original[i]);
    }

    void TearDown() override
    {
        for (std::size_t i = 0; i < crash_signals.size(); ++i)
            sigaction (crash_signals[i], &original[i], nullptr);
    }

    // Filled by SetUp, one entry per signal in crash_signals order.
    std::array<SignalAction, crash_signals.size()> original {};
};

TEST_F (ExceptionHandlerInstall, HandlerTypeNoneInstallsNothing)
{
    const auto before = current_handlers();
    stack_t stack_before {};
    sigaltstack (nullptr, &stack_before);

    {
        ExceptionHandler handler ("/nonexistent", nullptr, nullptr, nullptr, ExceptionHandler::HandlerTypes::none);
        EXPECT_FALSE (handler.is_installed());
        EXPECT_EQ (current_handlers(), before);

        stack_t stack_now {};
        sigaltstack (nullptr, &stack_now);
        // With none, the alternate signal stack must also stay exactly as it was.
        EXPECT_EQ (stack_now.ss_flags, stack_before.ss_flags);
        EXPECT_EQ (stack_now.ss_sp, stack_before.ss_sp);
    }
    EXPECT_EQ (current_handlers(), before);
}

TEST_F (ExceptionHandlerInstall, InstallsOverEveryCrashSignalAndTheDestructorRestores)
{
    const auto before = current_handlers();
    stack_t stack_before {};
    sigaltstack (nullptr, &stack_before);

    {
        ExceptionHandler handler ("/nonexistent", nullptr, nullptr, nullptr, ExceptionHandler::HandlerTypes::all);
        ASSERT_TRUE (handler.is_installed());

        const auto during = current_handlers();
        // Every crash signal must point away from earlier_handler while the handler lives.
        for (std::size_t i = 0; i < crash_signals.size(); ++i)
            EXPECT_NE (during[i], reinterpret_cast<void*> (earlier_handler)) << "signal " << crash_signals[i];

        SignalAction action {};
        sigaction (SIGSEGV, nullptr, &action);
        // SA_ONSTACK makes the handler run on the alternate stack rather than on the crashing
        // thread's own stack.
        EXPECT_NE (action.sa_flags & SA_ONSTACK, 0);

        stack_t stack_now {};
        sigaltstack (nullptr, &stack_now);
        EXPECT_EQ (stack_now.ss_flags & SS_DISABLE, 0);
    }

    // After destruction every signal is back to earlier_handler, and the alternate stack flags
    // match the start.
    EXPECT_EQ (current_handlers(), before);
    stack_t stack_after {};
    sigaltstack (nullptr, &stack_after);
    EXPECT_EQ (stack_after.ss_flags, stack_before.ss_flags);
}

TEST_F (ExceptionHandlerInstall, SecondHandlerWhileOneIsInstalledInstallsNothing)
{
    ExceptionHandler first ("/nonexistent", nullptr, nullptr, nullptr, ExceptionHandler::HandlerTypes::all);
    const auto with_first = current_handlers();

    {
        ExceptionHandler second ("/nonexistent", nullptr, nullptr, nullptr, ExceptionHandler::HandlerTypes::all);
        EXPECT_TRUE (first.is_installed());
        // Only one handler may be installed at a time. The second one reports that it is not
        // installed, and destroying it must leave the first one's entries in place.
        EXPECT_FALSE (second.is_installed());
    }
    EXPECT_EQ (current_handlers(), with_first);
}

TEST_F (ExceptionHandlerInstall, HandlerInstalledLaterStaysWhenOursIsDestroyed)
{
    auto handler = std::make_unique<ExceptionHandler> (
        "/nonexistent", nullptr, nullptr, nullptr, ExceptionHandler::HandlerTypes::all);

    SignalAction later {};
    later.sa_handler = SIG_IGN;
    sigemptyset (&later.sa_mask);
    // Stands for another library taking SIGTRAP after ours was installed.
    sigaction (SIGTRAP, &later, nullptr);

    handler.reset();

    const auto after = current_handlers();
    // Index 5 is SIGTRAP, so the later SIG_IGN must survive there, while index 0, SIGSEGV, goes
    // back to earlier_handler.
    EXPECT_EQ (after[5], reinterpret_cast<void*> (SIG_IGN));
    EXPECT_EQ (after[0], reinterpret_cast<void*> (earlier_handler));
}

// libunwind exports the C++ unwinding entry points too; linking it must not take them over.
TEST (ExceptionHandler, CppExceptionsKeepGccsUnwinder)
{
    // Resolves the symbol as the dynamic linker would for any caller; dladdr then names the file
    // that provides it.
    void* raise_exception = dlsym (RTLD_DEFAULT, "_Unwind_RaiseException");
    Dl_info info {};
    ASSERT_NE (dladdr (raise_exception, &info), 0);
    EXPECT_NE (std::string (info.dli_fname).find ("libgcc_s"), std::string::npos) << info.dli_fname;
}

TEST (ExceptionHandler, NoDebuggerIsPresentInTests)
{
    // The tests run with no tracer attached, so this must report false.
    EXPECT_FALSE (ExceptionHandler::is_debugger_present());
}
} // namespace
