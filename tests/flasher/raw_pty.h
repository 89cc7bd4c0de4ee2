#pragma once

// A bare pseudo-terminal pair: the test writes and reads the far end's bytes itself.

#include <QString>
#include <QThread>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

class RawPty
{
public:
    RawPty()
    {
        char name[256] = {};
        if (openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0) {
            termios t{};
            tcgetattr(m_slave, &t);
            cfmakeraw(&t);
            tcsetattr(m_slave, TCSANOW, &t);
            fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
            m_path = QString::fromLocal8Bit(name);
        }
    }
    ~RawPty()
    {
        closeMaster();
        if (m_slave >= 0)
            ::close(m_slave);
    }
    RawPty(const RawPty&) = delete;
    RawPty& operator=(const RawPty&) = delete;

    bool ok() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }

    void write(const std::vector<uint8_t>& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += size_t(n);
            else
                QThread::msleep(1);
        }
    }

    // Everything the host sent within `ms` after the first byte arrived (or `ms` without any).
    std::vector<uint8_t> read(int ms = 100)
    {
        std::vector<uint8_t> out;
        uint8_t buffer[4096];
        for (int waited = 0; waited < ms;) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) {
                waited += 10;
                if (!out.empty())
                    break;
                continue;
            }
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }

    // The far end goes away: the serial side then reads end of file or errors.
    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
        if (m_slave >= 0)
            ::close(m_slave);
        m_slave = -1;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
};
