// SPDX-License-Identifier: MIT
// Private to the library: not installed, not part of the API.
//
// What the spy and the recorder share: attaching to a signal with the checks and warnings of
// both (each beginning with the class's prefix, "KUVSignalSpy: "), recording the arguments of
// an emission as QVariants, reading them back as typed values, and listing recorded entries.
#ifndef KUVUTBASETESTS_SIGNALRECORDING_P_H
#define KUVUTBASETESTS_SIGNALRECORDING_P_H

#include "KUVUtBaseTestsDetail.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMetaMethod>
#include <QtCore/QMetaType>
#include <QtCore/QVariant>

#include <new>
#include <utility>

class QDebug;
class QObject;

namespace KUVUtBaseTests::Detail {

// Each check warns once when it fails, with @p prefix in front of the text.
bool isObjectValid(const char *prefix, const QObject *object);
// The signal SIGNAL(name(types)) names on @p sender, or an invalid method after one warning.
// Only the two low bits of the first character are checked against SIGNAL()'s code digit; a slot
// or invokable method so named is refused, since connected as a signal its index would stand for
// another method. @p normalized, when given, receives the normalized text, which may differ from
// the method's own signature (QList<QString> for QStringList, say).
QMetaMethod signalOfText(const char *prefix, const QObject *sender, const char *signalText,
                         QByteArray *normalized = nullptr);
// @p method is a signal of @p sender's class or of one of its bases.
bool isSignalOfSender(const char *prefix, const QObject *sender, const QMetaMethod &method);
// The same for a method that QMetaMethod::fromSignal() gave for a member pointer: by then the
// member's own name is lost, so the warning names the sender's class.
bool isMemberSignalOfSender(const char *prefix, const QObject *sender, const QMetaMethod &method);
// Connects @p signalIndex of @p sender directly to method @p memberIndex of @p receiver,
// which Qt then delivers through the receiver's qt_metacall().
bool connectToRecorder(const char *prefix, const QObject *sender, int signalIndex,
                       const QObject *receiver, int memberIndex);

// The types of a signal's parameters, as its emissions are recorded.
struct ArgumentTypes
{
    // Resolved once, with one warning for each parameter that cannot be recorded: looking a
    // QMetaType up by id on every emission costs more than building the variant.
    void resolve(const char *prefix, const QMetaMethod &method, const QObject *sender);

    QList<int> ids;
    // ids as QMetaTypes, for the recording path; invalid for a parameter that is recorded as an
    // invalid QVariant.
    QList<QMetaType> metaTypes;
};

// Builds a variant in a slot that holds a default-constructed QVariant. That variant owns
// nothing, so its storage may be reused without destroying it. Should building throw, the slot
// gets a default variant back, so that the list around it can still be destroyed.
template <typename... Args> void buildInPlace(QVariant *slot, Args &&...args)
{
    struct RestoreOnThrow
    {
        QVariant *slot;
        ~RestoreOnThrow()
        {
            if (slot)
                new (slot) QVariant();
        }
    } restore {slot};
    new (slot) QVariant(std::forward<Args>(args)...);
    restore.slot = nullptr;
}

// The arguments of one emission, @p args as qt_metacall() has them (the first is the result).
inline QList<QVariant> recordedArguments(const ArgumentTypes &types, void **args)
{
    const qsizetype count = types.metaTypes.size();
    // Without parameters, no buffer: data() on an empty list would allocate one.
    if (count == 0)
        return {};
    QList<QVariant> emission(count);
    QVariant *slot = emission.data();
    for (qsizetype i = 0; i < count; ++i) {
        const void *value = args[i + 1];
        if (types.ids.at(i) == QMetaType::QVariant)
            buildInPlace(slot + i, *static_cast<const QVariant *>(value));
        else // an invalid meta-type (announced at attachment) gives an invalid QVariant
            buildInPlace(slot + i, types.metaTypes.at(i), value);
    }
    return emission;
}

// Whether a value recorded as @p from converts to @p to without loss (see KUVSignalSpy's
// argumentsAt()).
bool convertsWithoutLoss(QMetaType from, QMetaType to);
// The reason a typed predicate whose parameters are @p types cannot take the arguments of
// @p signature, whose parameters are @p recorded; empty when it can.
QByteArray predicateMismatch(const ArgumentTypes &recorded, const QByteArray &signature,
                             const QMetaType *types, int count);
// Argument @p argument of @p values (of entry @p entry) as @p type in @p value (a QVariant read
// as QVariant: the recorded one as it is), or false after one warning that names @p caller.
bool readArgument(const char *prefix, const QList<QVariant> &values, qsizetype entry, int argument,
                  QMetaType type, const char *caller, QVariant &value);
// The warning of a read past the record: "<prefix><caller> has no entry 5: the <noun> holds 3".
void warnNoEntry(const char *prefix, const char *noun, const char *caller, qsizetype entry,
                 qsizetype size);

// Of the entries of a record of @p size from @p first on (clamped to the record), at most
// @p count of them (to the end when negative): calls @p take(i) with the index of each that a
// listing shows, in order (all of them, or of more than thirteen the first ten and the last
// three), and returns how many there are in all. Called under the record's lock, so that a
// listing costs the same at any size of the record.
template <typename Take>
qsizetype forEachExcerpted(qsizetype size, qsizetype &first, qsizetype count, Take &&take)
{
    first = first < 0 ? 0 : first > size ? size : first;
    const qsizetype listed = count < 0 || count > size - first ? size - first : count;
    forEachListed(
        listed, [&](qsizetype i) { take(first + i); }, [](qsizetype) {});
    return listed;
}

// Writes @p listed entries of which @p shown holds what a listing shows (see writeEntries()),
// each after its label in @p labels when given: "#3 progress(int) of Job (QVariant(int, 5))".
void writeListing(QDebug &debug, const QList<QList<QVariant>> &shown,
                  const QList<QByteArray> *labels, qsizetype listed, qsizetype firstNumber);

} // namespace KUVUtBaseTests::Detail

#endif // KUVUTBASETESTS_SIGNALRECORDING_P_H
