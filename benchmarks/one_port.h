#pragma once

// The flasher's port list in a benchmark: the one port the chip is on.

#include "flasher/port_list.h"

#include <QString>

#include <utility>
#include <vector>

class OnePort : public EspPortList
{
public:
    explicit OnePort(QString name) : m_name(std::move(name)) {}
    std::vector<QString> portNames() const override { return {m_name}; }

private:
    QString m_name;
};
