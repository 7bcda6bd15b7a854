// SPDX-License-Identifier: MIT
#include "SignalRecording_p.h"

#include "WaitEngine_p.h"

#include <QtCore/QMetaObject>
#include <QtCore/QObject>

namespace KUVUtBaseTests::Detail {

namespace {

// Warnings carry no file, line or function: the text says all there is.
QMessageLogger plainLog()
{
    return QMessageLogger(nullptr, 0, nullptr);
}

// A QVariant holds a copy of its value: a type without a copy constructor cannot be recorded.
bool isCopyable(const QMetaType &type)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return type.isCopyConstructible();
#else
    return type.iface() && type.iface()->copyCtr;
#endif
}

bool isSignal(const char *prefix, const QMetaMethod &method)
{
    const bool valid = method.isValid() && method.methodType() == QMetaMethod::Signal;
    if (!valid)
        plainLog().warning("%sNot a valid signal: '%s'", prefix,
                           method.methodSignature().constData());
    return valid;
}

enum class Integer { None, Signed, Unsigned };

// An enum is an integer of its size, signed or not as its underlying type is.
Integer integerKind(QMetaType type)
{
    if (type.flags().testFlag(QMetaType::IsEnumeration))
        return type.flags().testFlag(QMetaType::IsUnsignedEnumeration) ? Integer::Unsigned
                                                                       : Integer::Signed;
    switch (type.id()) {
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return Integer::Signed;
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return Integer::Unsigned;
    default:
        return Integer::None;
    }
}

bool isEnumeration(QMetaType type)
{
    return type.flags().testFlag(QMetaType::IsEnumeration);
}

} // namespace

bool isObjectValid(const char *prefix, const QObject *object)
{
    if (!object)
        plainLog().warning("%sCannot spy on a null object", prefix);
    return object != nullptr;
}

QMetaMethod signalOfText(const char *prefix, const QObject *sender, const char *signalText,
                         QByteArray *normalized)
{
    if (!signalText) {
        plainLog().warning("%sNull signal name is not valid", prefix);
        return {};
    }
    // SIGNAL() puts the code digit '2' in front of the signature; only its two low bits count.
    if (((signalText[0] - '0') & 3) != QSIGNAL_CODE) {
        plainLog().warning("%sNot a valid signal, use the SIGNAL macro", prefix);
        return {};
    }
    const QByteArray signature = QMetaObject::normalizedSignature(signalText + 1);
    const QMetaObject *meta = sender->metaObject();
    const int index = meta->indexOfMethod(signature.constData());
    if (index < 0) {
        plainLog().warning("%sNo such signal: '%s'", prefix, signature.constData());
        return {};
    }
    // indexOfMethod() finds slots and invokables too; connected as a signal, such an index
    // would stand for some other signal of the sender, recorded with the wrong types.
    const QMetaMethod method = meta->method(index);
    if (!isSignal(prefix, method))
        return {};
    if (normalized)
        *normalized = signature;
    return method;
}

bool isSignalOfSender(const char *prefix, const QObject *sender, const QMetaMethod &method)
{
    if (!isSignal(prefix, method))
        return false;
    // The method index is connected on the sender: an index of another class would stand for
    // some other method of the sender's.
    const QMetaObject *senderMeta = sender->metaObject();
    const bool belongs = senderMeta->inherits(method.enclosingMetaObject());
    if (!belongs)
        plainLog().warning("%sNot a valid signal: '%s' belongs to '%s', which is not '%s' or one "
                           "of its base classes",
                           prefix, method.methodSignature().constData(),
                           method.enclosingMetaObject()->className(), senderMeta->className());
    return belongs;
}

bool isMemberSignalOfSender(const char *prefix, const QObject *sender, const QMetaMethod &method)
{
    if (!method.isValid() || method.methodType() != QMetaMethod::Signal) {
        plainLog().warning("%sNot a valid signal: the member pointer names no signal of '%s'",
                           prefix, sender->metaObject()->className());
        return false;
    }
    return isSignalOfSender(prefix, sender, method);
}

bool connectToRecorder(const char *prefix, const QObject *sender, int signalIndex,
                       const QObject *receiver, int memberIndex)
{
    // QMetaObject::connect() publishes the receiver to the emitting threads.
    handOverThroughQt(receiver);
    const bool connected = QMetaObject::connect(sender, signalIndex, receiver, memberIndex,
                                                Qt::DirectConnection, nullptr);
    if (!connected)
        plainLog().warning("%sQMetaObject::connect returned false. Unable to connect.", prefix);
    return connected;
}

void ArgumentTypes::resolve(const char *prefix, const QMetaMethod &method, const QObject *sender)
{
    ids.reserve(method.parameterCount());
    metaTypes.reserve(method.parameterCount());
    for (int index = 0; index < method.parameterCount(); ++index) {
        int typeId = method.parameterType(index);
        if (typeId == QMetaType::UnknownType && sender) {
            // The sender's moc code can name types its meta-object could not, such as those
            // declared as meta-types in its header; it answers with their QMetaType.
            QMetaType resolved;
            void *argv[] = {&resolved, &index};
            QMetaObject::metacall(const_cast<QObject *>(sender),
                                  QMetaObject::RegisterMethodArgumentMetaType, method.methodIndex(),
                                  argv);
            typeId = resolved.id();
        }
        QMetaType metaType(typeId);
        if (typeId == QMetaType::UnknownType) {
            plainLog().warning("%sUnable to handle parameter '%s' of type '%s' of method '%s', use "
                               "qRegisterMetaType to register it.",
                               prefix, method.parameterNames().value(index).constData(),
                               method.parameterTypes().value(index).constData(),
                               method.name().constData());
        } else if (!isCopyable(metaType)) {
            // A QVariant holds a copy; for such a type Qt would warn on every emission instead.
            plainLog().warning("%sUnable to record parameter '%s' of type '%s' of method '%s': the "
                               "type cannot be copied; it is recorded as an invalid QVariant.",
                               prefix, method.parameterNames().value(index).constData(),
                               method.parameterTypes().value(index).constData(),
                               method.name().constData());
            metaType = QMetaType();
        }
        ids.append(typeId);
        metaTypes.append(metaType);
    }
}

// An integer (an enum counts as one of its size and signedness, but not one enum as another)
// to one of the same signedness and at least its size, or to a wider one of the other, an
// integer of up to 32 bits or a float to double; and anything to QVariant.
bool convertsWithoutLoss(QMetaType from, QMetaType to)
{
    if (from == to || to == QMetaType::fromType<QVariant>())
        return true;
    if (!from.isValid() || !to.isValid())
        return false;
    const Integer fromKind = integerKind(from);
    const Integer toKind = integerKind(to);
    const bool fromInteger = fromKind != Integer::None;
    const bool toInteger = toKind != Integer::None;
    if (fromInteger && toInteger) {
        if (isEnumeration(from) && isEnumeration(to))
            return false; // two enums: their values mean different things
        if (fromKind == toKind)
            return to.sizeOf() >= from.sizeOf();
        return fromKind == Integer::Unsigned && to.sizeOf() > from.sizeOf();
    }
    if (to.id() == QMetaType::Double)
        return (fromInteger && from.sizeOf() <= 4) || from.id() == QMetaType::Float;
    return false;
}

QByteArray predicateMismatch(const ArgumentTypes &recorded, const QByteArray &signature,
                             const QMetaType *types, int count)
{
    bool accepted = count <= recorded.ids.size();
    for (int i = 0; accepted && i < count; ++i)
        accepted = convertsWithoutLoss(QMetaType(recorded.ids.at(i)), types[i]);
    if (accepted)
        return {};
    QByteArray parameters;
    for (int i = 0; i < count; ++i)
        parameters += (i == 0 ? "" : ", ") + QByteArray(types[i].name());
    return "with a predicate whose parameters (" + parameters + ") cannot take the arguments of "
        + signature;
}

bool readArgument(const char *prefix, const QList<QVariant> &values, qsizetype entry, int argument,
                  QMetaType type, const char *caller, QVariant &value)
{
    if (argument < 0 || argument >= values.size()) {
        plainLog().warning("%s%s has no argument %d in entry %lld, which holds %lld; a "
                           "value-initialized result is given instead",
                           prefix, caller, argument, static_cast<long long>(entry),
                           static_cast<long long>(values.size()));
        return false;
    }
    value = values.at(argument);
    if (type == QMetaType::fromType<QVariant>() || value.metaType() == type)
        return true;
    if (!convertsWithoutLoss(value.metaType(), type) || !value.convert(type)) {
        const QMetaType recorded = values.at(argument).metaType();
        plainLog().warning("%s%s cannot give argument %d of entry %lld as '%s': it was recorded "
                           "as '%s'; a value-initialized result is given instead",
                           prefix, caller, argument, static_cast<long long>(entry), type.name(),
                           recorded.isValid() ? recorded.name() : "an invalid QVariant");
        value = QVariant();
        return false;
    }
    return true;
}

void warnNoEntry(const char *prefix, const char *noun, const char *caller, qsizetype entry,
                 qsizetype size)
{
    plainLog().warning("%s%s has no entry %lld: the %s holds %lld; a value-initialized result is "
                       "given instead",
                       prefix, caller, static_cast<long long>(entry), noun,
                       static_cast<long long>(size));
}

} // namespace KUVUtBaseTests::Detail
