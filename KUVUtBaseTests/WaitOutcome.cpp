// SPDX-License-Identifier: MIT
#include "WaitOutcome.h"

#include "WaitEngine_p.h"

#include <utility>

namespace KUVUtBaseTests {

WaitOutcome::WaitOutcome(Kind kind, const QString &refusal)
    : what(kind)
    , refusalText(kind == Refused ? refusal : QString())
{ }

WaitOutcome::WaitOutcome(Kind kind, const QString &refusal, qint64 virtualMSecs)
    : what(kind)
    , refusalText(kind == Refused ? refusal : QString())
    , virtualTime(kind == Refused ? -1 : virtualMSecs)
{ }

qint64 WaitOutcome::virtualMSecs() const
{
    return virtualTime;
}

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
    qint64 virtualMSecs;
};
KUV_FAST_THREAD_LOCAL LastOutcome lastOutcome {false, WaitOutcome::Refused, -1};

QString &lastRefusal()
{
    thread_local QString text;
    return text;
}

} // namespace

WaitOutcome takeLastWaitOutcome()
{
    const LastOutcome last
        = std::exchange(lastOutcome, LastOutcome {false, WaitOutcome::Refused, -1});
    if (!last.set)
        return WaitOutcome(WaitOutcome::Refused,
                           QStringLiteral("no wait of the library has finished in this thread "
                                          "since the last takeLastWaitOutcome()"));
    if (last.kind != WaitOutcome::Refused)
        return WaitOutcome(last.kind, QString(), last.virtualMSecs);
    return WaitOutcome(last.kind, std::exchange(lastRefusal(), QString()));
}

namespace Detail {

void finishWait(WaitEnd end, qint64 virtualMSecs)
{
    lastOutcome = LastOutcome {true, end, virtualMSecs};
}

void restateWait(WaitEnd end)
{
    lastOutcome.set = true;
    lastOutcome.kind = end;
}

void finishRefusedWait(const QString &refusal)
{
    lastOutcome = LastOutcome {true, WaitOutcome::Refused, -1};
    lastRefusal() = refusal;
}

} // namespace Detail

} // namespace KUVUtBaseTests
