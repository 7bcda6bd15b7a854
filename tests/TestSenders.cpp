// SPDX-License-Identifier: MIT
// Gives moc's output for the test senders a home; the classes need no code of their own.
#include "TestSenders.h"
