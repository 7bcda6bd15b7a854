// SPDX-License-Identifier: MIT
// Arbitrary bytes as the signal text of a spy. Either the spy attaches to a signal, reports the
// normalized text as its signal and records an emission with the signal's arity, or it stays
// inert after exactly one warning that begins "KUVSignalSpy: " (a slot or invokable named with
// the signal code digit included).
#include "FuzzSender.h"

#include <KUVSignalSpy.h>

#include <QtCore/QMetaMethod>
#include <QtCore/QStringList>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

QStringList messages;

void collect(QtMsgType, const QMessageLogContext &, const QString &text)
{
    messages.append(text);
}

void require(bool condition, const char *what, const std::string &input)
{
    if (condition)
        return;
    std::fprintf(stderr, "check failed: %s\ninput: '%s'\nmessages:\n%s\n", what, input.c_str(),
                 qPrintable(messages.join(QLatin1Char('\n'))));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QtMessageHandler installed = qInstallMessageHandler(collect);
    static_cast<void>(installed);
    const std::string input(reinterpret_cast<const char *>(data), size);
    const char *signalText = input.c_str(); // the spy sees the text up to the first NUL

    messages.clear();
    auto sender = std::make_unique<FuzzSender>();
    KUVSignalSpy spy(sender.get(), signalText);
    // Every signal once: the sender's own, QObject's objectNameChanged and, last, destroyed.
    const auto emitEverything = [&sender] {
        sender->emitEverySignal();
        sender->setObjectName(QStringLiteral("renamed"));
        sender.reset();
    };

    if (!spy.isValid()) {
        require(messages.size() == 1, "an inert spy warns exactly once", input);
        require(messages.first().startsWith(QLatin1String("KUVSignalSpy: ")),
                "the warning is the spy's", input);
        require(spy.signal().isEmpty(), "an inert spy has no signal", input);
        emitEverything();
        require(spy.GetData().isEmpty(), "an inert spy records nothing", input);
        return 0;
    }

    const QByteArray normalized = QMetaObject::normalizedSignature(signalText + 1);
    require(spy.signal() == normalized, "signal() is the normalized text", input);
    require(messages.isEmpty(), "attaching to a known signal warns nothing", input);
    const QMetaObject *meta = sender->metaObject();
    const QMetaMethod method = meta->method(meta->indexOfMethod(normalized.constData()));
    require(method.isValid() && method.methodType() == QMetaMethod::Signal,
            "the spy attached to a signal of the sender", input);
    emitEverything();
    require(spy.GetData().size() == 1, "one emission recorded", input);
    require(spy.GetData().first().size() == method.parameterCount(),
            "the entry has the signal's arity", input);
    return 0;
}
