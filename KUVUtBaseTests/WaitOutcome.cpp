// SPDX-License-Identifier: MIT
#include "WaitOutcome.h"

#include "WaitEngine_p.h"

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

// Each thread's own: a wait runs in one thread, and its helper reads the outcome there.
struct LastOutcome
{
    bool set = false;
    WaitOutcome::Kind kind = WaitOutcome::Refused;
    QString refusal;
};
thread_local LastOutcome lastOutcome;

} // namespace

WaitOutcome takeLastWaitOutcome()
{
    LastOutcome &last = lastOutcome;
    if (!last.set)
        return WaitOutcome(WaitOutcome::Refused,
                           QStringLiteral("no wait of the library has finished in this thread "
                                          "since the last takeLastWaitOutcome()"));
    last.set = false;
    return WaitOutcome(last.kind, std::exchange(last.refusal, QString()));
}

namespace Detail {

void finishWait(WaitOutcome::Kind kind, const QString &refusal)
{
    LastOutcome &last = lastOutcome;
    last.set = true;
    last.kind = kind;
    last.refusal = refusal;
}

} // namespace Detail

} // namespace KUVUtBaseTests
