#pragma once

#include <QString>

#include <windows.h>

// A present device in the registry's device tree, as a driver would leave it: the instance key under
// HKLM\System\CurrentControlSet\Enum with the ports class, a description, a friendly name and the
// port name in its "Device Parameters". Removed again by the destructor.
class RegisteredPort
{
public:
    RegisteredPort(const QString& instanceId, const QString& portName, const QString& description)
        : key(QStringLiteral("System\\CurrentControlSet\\Enum\\") + instanceId)
    {
        setValue(key, QStringLiteral("ClassGUID"), QStringLiteral("{4d36e978-e325-11ce-bfc1-08002be10318}"));
        setValue(key, QStringLiteral("Class"), QStringLiteral("Ports"));
        setValue(key, QStringLiteral("DeviceDesc"), description);
        setValue(key, QStringLiteral("FriendlyName"), description + QStringLiteral(" (") + portName + ')');
        setValue(key + QStringLiteral("\\Device Parameters"), QStringLiteral("PortName"), portName);
    }
    ~RegisteredPort() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, reinterpret_cast<const wchar_t*>(key.utf16())); }
    RegisteredPort(const RegisteredPort&) = delete;
    RegisteredPort& operator=(const RegisteredPort&) = delete;

    bool written() const { return ok; }

private:
    void setValue(const QString& path, const QString& name, const QString& value)
    {
        HKEY handle = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<const wchar_t*>(path.utf16()), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &handle, nullptr)
            != ERROR_SUCCESS) {
            ok = false;
            return;
        }
        const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
        if (RegSetValueExW(handle, reinterpret_cast<const wchar_t*>(name.utf16()), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(value.utf16()), bytes)
            != ERROR_SUCCESS)
            ok = false;
        RegCloseKey(handle);
    }

    QString key;
    bool ok = true;
};
