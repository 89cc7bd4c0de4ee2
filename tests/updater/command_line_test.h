/*
 * Declares the command-line test slots, where each _data slot feeds the rows of the slot of the
 * same name.
 */
#pragma once

#include <QObject>

class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void argValueRule_data();
    void argValueRule();
    void quoting_data();
    void quoting();
    void quotingRoundTrip_data();
    void quotingRoundTrip();
    void programPathIsQuotedWithoutEscapes();
};
