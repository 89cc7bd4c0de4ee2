#pragma once

#include <QGuiApplication>

// The busy cursor while the GUI thread waits in a blocking call to the worker thread; the window
// cannot repaint or take input meanwhile, so the cursor is the user's only sign.
class BusyCursor
{
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};
