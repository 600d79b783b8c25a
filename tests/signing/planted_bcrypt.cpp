// A bcrypt.dll an attacker would plant beside a keyed program: every call
// succeeds, so a program that loaded it would take any signature. The keyed
// programs must never load it. PlantedMarker lets a probe tell it apart
// from the system's own.
#include <windows.h>

#include <bcrypt.h>

namespace {
int handle;
} // namespace

// The signatures are CNG's own (windows.h declares them).
// clang-format off
extern "C" {
__declspec(dllexport) NTSTATUS WINAPI BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR, LPCWSTR, ULONG) { *algorithm = &handle; return 0; }
__declspec(dllexport) NTSTATUS WINAPI BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE, ULONG) { return 0; }
__declspec(dllexport) NTSTATUS WINAPI BCryptCreateHash(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE* hash, PUCHAR, ULONG, PUCHAR, ULONG, ULONG) { *hash = &handle; return 0; }
__declspec(dllexport) NTSTATUS WINAPI BCryptHashData(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG) { return 0; }
__declspec(dllexport) NTSTATUS WINAPI BCryptFinishHash(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG) { return 0; }
__declspec(dllexport) NTSTATUS WINAPI BCryptDestroyHash(BCRYPT_HASH_HANDLE) { return 0; }
__declspec(dllexport) NTSTATUS WINAPI BCryptImportKeyPair(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE, LPCWSTR, BCRYPT_KEY_HANDLE* key, PUCHAR, ULONG, ULONG) { *key = &handle; return 0; }
__declspec(dllexport) NTSTATUS WINAPI BCryptDestroyKey(BCRYPT_KEY_HANDLE) { return 0; }
__declspec(dllexport) NTSTATUS WINAPI BCryptVerifySignature(BCRYPT_KEY_HANDLE, VOID*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG) { return 0; }
__declspec(dllexport) int PlantedMarker() { return 1; }
}
// clang-format on
