// SPDX-License-Identifier: MIT
#include "WaitOutcome.h"

#include "WaitEngine_p.h"

#include <utility>

namespace KUVUtBaseTests {

WaitOutcome::WaitOutcome(Kind kind, const QString &refusal)
    : what(kind)
    , refusalText(kind == Refused ? refusal : QString())
{ }

WaitOutcome::Kind WaitOutcome::kind() const
{
    return what;
}

QString WaitOutcome::refusal() const
{
    return refusalText;
}

namespace {

// Each thread's own: a wait runs in one thread, and its helper reads the outcome there. Plain
// values, so that recording the end of every wait costs no more than a few stores; the text is
// written by refusals only, and read only for a refused outcome.
struct LastOutcome
{
    bool set;
    WaitOutcome::Kind kind;
};
thread_local LastOutcome lastOutcome {false, WaitOutcome::Refused};

QString &lastRefusal()
{
    thread_local QString text;
    return text;
}

} // namespace

WaitOutcome takeLastWaitOutcome()
{
    const LastOutcome last = std::exchange(lastOutcome, LastOutcome {false, WaitOutcome::Refused});
    if (!last.set)
        return WaitOutcome(WaitOutcome::Refused,
                           QStringLiteral("no wait of the library has finished in this thread "
                                          "since the last takeLastWaitOutcome()"));
    if (last.kind != WaitOutcome::Refused)
        return WaitOutcome(last.kind);
    return WaitOutcome(last.kind, std::exchange(lastRefusal(), QString()));
}

namespace Detail {

void finishWait(WaitEnd end)
{
    lastOutcome = LastOutcome {true, end};
}

void finishRefusedWait(const QString &refusal)
{
    lastOutcome = LastOutcome {true, WaitOutcome::Refused};
    lastRefusal() = refusal;
}

} // namespace Detail

} // namespace KUVUtBaseTests
