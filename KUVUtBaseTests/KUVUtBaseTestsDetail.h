// SPDX-License-Identifier: MIT
// Internal to the library's public headers: what their templates need, kept out of the
// reference. Not for use by tests; it may change in any release.
#ifndef KUVUTBASETESTS_DETAIL_H
#define KUVUTBASETESTS_DETAIL_H

#include "KUVUtBaseTestsExport.h"

#include <QtCore/QList>
#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

class QDebug;
class QObject;

/// \cond internal
namespace KUVUtBaseTests::Detail {

// The class of a pointer to member function, in every form a signal can take.
template <typename Func> struct MemberFunction
{
    static constexpr bool isMemberFunction = false;
};

// Qt's private-signal tag, the last parameter of many of Qt's own signals (objectNameChanged(),
// rowsInserted()), is no argument: the spy records none for it. The tag is a private struct of
// its class; inside the struct, its own injected name is public, which this looks up.
template <typename T, typename = void> inline constexpr bool isPrivateSignalTag = false;
template <typename T>
inline constexpr bool
    isPrivateSignalTag<T, std::enable_if_t<std::is_class_v<class T::QPrivateSignal>>> = true;

template <typename Tuple, typename Indices> struct FirstOf;
template <typename Tuple, std::size_t... I> struct FirstOf<Tuple, std::index_sequence<I...>>
{
    using type = std::tuple<std::tuple_element_t<I, Tuple>...>;
};
template <typename Tuple, bool = (std::tuple_size_v<Tuple> > 0)> struct WithoutPrivateSignalTag
{
    using type = Tuple;
};
template <typename Tuple> struct WithoutPrivateSignalTag<Tuple, true>
{
    static constexpr std::size_t size = std::tuple_size_v<Tuple>;
    using type
        = std::conditional_t<isPrivateSignalTag<std::tuple_element_t<size - 1, Tuple>>,
                             typename FirstOf<Tuple, std::make_index_sequence<size - 1>>::type,
                             Tuple>;
};

template <typename Class, typename... A> struct MemberFunctionOf
{
    using Object = Class;
    using Arguments = typename WithoutPrivateSignalTag<std::tuple<std::decay_t<A>...>>::type;
    static constexpr bool isMemberFunction = true;
};

template <typename R, typename C, typename... A>
struct MemberFunction<R (C::*)(A...)> : MemberFunctionOf<C, A...>
{
};
template <typename R, typename C, typename... A>
struct MemberFunction<R (C::*)(A...) const> : MemberFunctionOf<C, A...>
{
};
template <typename R, typename C, typename... A>
struct MemberFunction<R (C::*)(A...) noexcept> : MemberFunctionOf<C, A...>
{
};
template <typename R, typename C, typename... A>
struct MemberFunction<R (C::*)(A...) const noexcept> : MemberFunctionOf<C, A...>
{
};

// The parameter types of a callable whose parameters are known: a function, a function pointer,
// a lambda or functor with one operator() that is no template. None for a generic lambda.
template <typename... A> struct ParametersOf
{
    using Arguments = std::tuple<std::decay_t<A>...>;
};
template <typename Func> struct CallOperator
{
};
template <typename R, typename C, typename... A>
struct CallOperator<R (C::*)(A...)> : ParametersOf<A...>
{
};
template <typename R, typename C, typename... A>
struct CallOperator<R (C::*)(A...) const> : ParametersOf<A...>
{
};
template <typename R, typename C, typename... A>
struct CallOperator<R (C::*)(A...) noexcept> : ParametersOf<A...>
{
};
template <typename R, typename C, typename... A>
struct CallOperator<R (C::*)(A...) const noexcept> : ParametersOf<A...>
{
};
template <typename F, typename = void> struct Callable
{
};
template <typename F>
struct Callable<F, std::void_t<decltype(&F::operator())>> : CallOperator<decltype(&F::operator())>
{
};
template <typename R, typename... A> struct Callable<R (*)(A...)> : ParametersOf<A...>
{
};
template <typename R, typename... A> struct Callable<R(A...)> : ParametersOf<A...>
{
};

// A predicate with typed parameters, as opposed to one that takes a whole recorded entry.
template <typename F, typename = void> struct IsTypedPredicate : std::false_type
{
};
// Only a predicate whose one parameter is exactly a recorded entry takes the whole entry: one
// that takes a QVariant takes the first argument, although an entry would convert to it.
template <typename F>
struct IsTypedPredicate<F, std::void_t<typename Callable<std::decay_t<F>>::Arguments>>
    : std::bool_constant<!std::is_same_v<typename Callable<std::decay_t<F>>::Arguments,
                                         std::tuple<QList<QVariant>>>>
{
};
template <typename F> constexpr bool isTypedPredicate = IsTypedPredicate<F>::value;

template <typename F, typename Tuple> struct InvocableWith;
template <typename F, typename... A>
struct InvocableWith<F, std::tuple<A...>> : std::is_invocable_r<bool, F, const A &...>
{
};

template <typename Tuple, std::size_t... I>
std::array<QMetaType, sizeof...(I)> metaTypesOf(std::index_sequence<I...>)
{
    return {QMetaType::fromType<std::tuple_element_t<I, Tuple>>()...};
}

// @p value as T, which the spy has found that it converts to without loss.
template <typename T> T convertedValue(const QVariant &value)
{
    if constexpr (std::is_same_v<T, QVariant>)
        return value; // the recorded value as it is, an invalid one included
    if (value.metaType() == QMetaType::fromType<T>())
        return value.value<T>();
    QVariant converted = value;
    converted.convert(QMetaType::fromType<T>());
    return converted.value<T>();
}

// The sender of a member-pointer form, which must be a QObject of the signal's class.
template <typename Object> const QObject *asQObject(const Object *sender)
{
    static_assert(std::is_base_of_v<QObject, Object>,
                  "KUVUtBaseTests: the signal must be a member of a QObject subclass");
    if constexpr (std::is_base_of_v<QObject, Object>)
        return sender;
    else
        return nullptr;
}

// Fills @p result from @p values, the arguments of entry @p entry, each read by @p read(values,
// entry, argument, type, value), which warns once and fails for a value it cannot give.
template <typename Tuple, typename Read, std::size_t... I>
bool fillArguments(const QList<QVariant> &values, qsizetype entry, Tuple &result, Read &&read,
                   std::index_sequence<I...>)
{
    const auto fill = [&](auto index) {
        using T = std::tuple_element_t<decltype(index)::value, Tuple>;
        QVariant value;
        const bool wasRead
            = read(values, entry, int(decltype(index)::value), QMetaType::fromType<T>(), value);
        if (wasRead)
            std::get<decltype(index)::value>(result) = convertedValue<T>(value);
        return wasRead;
    };
    return (fill(std::integral_constant<std::size_t, I> {}) && ...);
}

template <typename Tuple, typename F, std::size_t... I>
bool callWithEntry(F &matches, const QList<QVariant> &entry, std::index_sequence<I...>)
{
    return matches(convertedValue<std::tuple_element_t<I, Tuple>>(entry.at(qsizetype(I)))...);
}

// Writes @p value for a failure message, as QDebug does, but for a model index and what holds
// them: QDebug's output of those reads the model, which by the time a test fails may be gone
// (the code under test replaced it), so they are written from their own fields only.
KUVUTBASETESTS_EXPORT void writeValue(QDebug &debug, const QVariant &value);

// The rule of every listing in a failure text: of more than thirteen items only the first ten
// and the last three, so that a long record stays readable.
inline constexpr qsizetype listedHead = 10;
inline constexpr qsizetype listedTail = 3;

// Writes recorded emissions for a failure message, numbered from @p firstNumber: "#0 (value,
// value); #1 (...)", or one a line when there are more than three (see forEachListed()).
KUVUTBASETESTS_EXPORT void writeEntries(QDebug &debug, const QList<QList<QVariant>> &entries,
                                        qsizetype firstNumber = 0);
// The same for @p listed emissions of which @p shown holds only what the listing shows: all of
// them, or of more than thirteen the first ten and the last three.
KUVUTBASETESTS_EXPORT void writeEntries(QDebug &debug, const QList<QList<QVariant>> &shown,
                                        qsizetype listed, qsizetype firstNumber);

// Calls @p item(i) for each of @p size items a listing shows, and @p gap(n) once where n items
// are left out.
template <typename Item, typename Gap> void forEachListed(qsizetype size, Item &&item, Gap &&gap)
{
    for (qsizetype i = 0; i < size; ++i) {
        if (i == listedHead && size > listedHead + listedTail) {
            gap(size - listedHead - listedTail);
            i = size - listedTail;
        }
        item(i);
    }
}

// And of every item in a listing: a few hundred characters of it, and how long it is in all
// ("... (10485760 characters)", the length of the value it shows), so that a failure text stays
// readable, and small, at any size of what was recorded.
inline QString shortenedForListing(const QString &text, qsizetype length)
{
    constexpr qsizetype shown = 300;
    if (text.size() <= shown)
        return text;
    return text.left(shown) + QLatin1String("... (") + QString::number(length)
        + QLatin1String(" characters)");
}

} // namespace KUVUtBaseTests::Detail
/// \endcond

#endif // KUVUTBASETESTS_DETAIL_H
