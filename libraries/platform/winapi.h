// Types, constants and error codes of the platform interfaces that the framework's callers use,
// defined here for our own stand-ins.
#ifndef PLATFORM_WINAPI_H
#define PLATFORM_WINAPI_H

#include <cstdint>

using DWORD = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using BYTE = uint8_t;
using REGSAM = uint32_t;
using WCHAR = char16_t;

// A registry key handle: one of the predefined roots, or a handle that the registry hands out.
struct RegistryHandle;
using HKEY = RegistryHandle *;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(uintptr_t(0x80000000));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t(0x80000001));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t(0x80000002));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(uintptr_t(0x80000003));
inline HKEY const HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(uintptr_t(0x80000005));
inline HKEY const HKEY_DYN_DATA = reinterpret_cast<HKEY>(uintptr_t(0x80000006));

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_KEY_DELETED = 1018;
// Failures of the registry's storage: never an ordinary result such as "not found" or "no more
// items", so that a caller cannot take a damaged database for an empty one.
constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr LONG ERROR_DISK_FULL = 112;
constexpr LONG ERROR_BUSY = 170;
constexpr LONG ERROR_BADDB = 1009;
constexpr LONG ERROR_REGISTRY_IO_FAILED = 1016;

// Results of the installer service (msiservice.h).
constexpr UINT ERROR_OPEN_FAILED = 110;
constexpr UINT ERROR_INSTALL_USEREXIT = 1602; // cancelled; nothing left behind
constexpr UINT ERROR_INSTALL_FAILURE = 1603;  // failed; nothing left behind
constexpr UINT ERROR_BAD_QUERY_SYNTAX = 1615;
constexpr UINT ERROR_INSTALL_ALREADY_RUNNING = 1618;
constexpr UINT ERROR_INSTALL_PACKAGE_OPEN_FAILED = 1619; // missing or unreadable package
constexpr UINT ERROR_INSTALL_PACKAGE_INVALID = 1620;     // not a package, or unsafe tables
constexpr UINT ERROR_FUNCTION_FAILED = 1627;
constexpr UINT ERROR_PATCH_PACKAGE_OPEN_FAILED = 1635;
constexpr UINT ERROR_PATCH_PACKAGE_INVALID = 1636;
constexpr UINT ERROR_PRODUCT_VERSION = 1638; // another version is installed
constexpr UINT ERROR_INVALID_COMMAND_LINE = 1639;
constexpr UINT ERROR_SUCCESS_REBOOT_INITIATED = 1641; // installed; a restart has been started
constexpr UINT ERROR_PATCH_TARGET_NOT_FOUND = 1642;
constexpr UINT ERROR_INVALID_DATATYPE = 1804;
constexpr UINT ERROR_SUCCESS_REBOOT_REQUIRED = 3010; // installed; a restart is needed

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

#endif
