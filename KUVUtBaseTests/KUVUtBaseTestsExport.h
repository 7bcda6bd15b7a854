// SPDX-License-Identifier: MIT
#ifndef KUVUTBASETESTS_EXPORT_H
#define KUVUTBASETESTS_EXPORT_H

#include <QtCore/qglobal.h>

// Exports the library's classes while it is being built and imports them everywhere else.
// The library is built with hidden visibility, so only what carries this macro is exported.
#if defined(KUVUTBASETESTS_BUILDING_LIBRARY)
#define KUVUTBASETESTS_EXPORT Q_DECL_EXPORT
#else
#define KUVUTBASETESTS_EXPORT Q_DECL_IMPORT
#endif

// The same for the component KUVUtBaseTests::VirtualTime, a library of its own.
#if defined(KUVUTBASETESTS_BUILDING_VIRTUALTIME)
#define KUVUTBASETESTS_VIRTUALTIME_EXPORT Q_DECL_EXPORT
#else
#define KUVUTBASETESTS_VIRTUALTIME_EXPORT Q_DECL_IMPORT
#endif

#endif // KUVUTBASETESTS_EXPORT_H
