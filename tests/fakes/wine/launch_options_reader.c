/* What a Windows game client does with its launch options, for the Wine launch tests: it reads the
 * three values under HKEY_CURRENT_USER\<key> and unprotects WEB_TOKEN with the given entropy.
 *
 *   launch_options_reader.exe <key> <entropy hex>
 *     prints one line a value, "<name> <type> <size> <hex data>", then "description <hex UTF-8>"
 *     and "ticket <hex>" of the unprotected bytes; exit status 1 when a step fails.
 *   started as the game (any argument "-launcherlogin"), with the key and entropy built in:
 *     writes <working folder>\reader-game.txt: "launcherlogin unprotected <ticket length>",
 *     never the ticket itself. */

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

/* after windows.h, whose types it uses */
#include <wincrypt.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

static const wchar_t* kGameKey =
    L"Software\\Velkarune Servers Game\\Battle.net\\Launch Options\\WoW";
static const BYTE kGameEntropy[16] = {0x3b, 0x19, 0xd0, 0x7a, 0x5e, 0x62, 0xc4, 0x8f,
                                      0x91, 0xad, 0x07, 0xe3, 0xb5, 0xd2, 0x68, 0x1c};

static void print_hex(const BYTE* bytes, DWORD size) {
  for (DWORD i = 0; i < size; ++i) printf("%02x", bytes[i]);
}

static int hex_value(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

static DWORD unhex(const wchar_t* text, BYTE* out, DWORD capacity) {
  DWORD n = 0;
  while (text[0] && text[1] && n < capacity) {
    out[n++] = (BYTE)(hex_value(text[0]) << 4 | hex_value(text[1]));
    text += 2;
  }
  return n;
}

/* Reads the three values; with print set prints them. Fills the unprotected ticket. */
static int read_options(const wchar_t* key_path, const BYTE* entropy, DWORD entropy_size,
                        BOOL print, DATA_BLOB* ticket, LPWSTR* description) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key_path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 1;
  static const wchar_t* names[] = {L"CONNECTION_STRING", L"GAME_ACCOUNT", L"WEB_TOKEN"};
  static BYTE token[8192];
  DWORD token_size = 0;
  for (int i = 0; i < 3; ++i) {
    BYTE data[8192];
    DWORD type = 0, size = sizeof data;
    if (RegQueryValueExW(key, names[i], NULL, &type, data, &size) != ERROR_SUCCESS) {
      RegCloseKey(key);
      return 1;
    }
    if (print) {
      printf("%ls %lu %lu ", names[i], type, size);
      print_hex(data, size);
      printf("\n");
    }
    if (i == 2) {
      memcpy(token, data, size);
      token_size = size;
    }
  }
  RegCloseKey(key);
  DATA_BLOB in = {token_size, token};
  DATA_BLOB extra = {entropy_size, (BYTE*)entropy};
  if (!CryptUnprotectData(&in, description, &extra, NULL, NULL, CRYPTPROTECT_UI_FORBIDDEN, ticket))
    return 1;
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY); /* lines end in "\n" alone */
  for (int i = 1; i < argc; ++i) {
    if (wcscmp(argv[i], L"-launcherlogin") != 0) continue;
    DATA_BLOB ticket = {0, NULL};
    LPWSTR description = NULL;
    int failed =
        read_options(kGameKey, kGameEntropy, sizeof kGameEntropy, FALSE, &ticket, &description);
    FILE* out = _wfopen(L"reader-game.txt", L"wb");
    if (!out) return 1;
    if (failed) {
      fprintf(out, "launcherlogin failed %lu\n", GetLastError());
    } else {
      fprintf(out, "launcherlogin unprotected %lu\n", ticket.cbData);
      SecureZeroMemory(ticket.pbData, ticket.cbData);
      LocalFree(ticket.pbData);
      LocalFree(description);
    }
    fclose(out);
    return failed;
  }
  if (argc != 3) return 2;
  BYTE entropy[64];
  DWORD entropy_size = unhex(argv[2], entropy, sizeof entropy);
  DATA_BLOB ticket = {0, NULL};
  LPWSTR description = NULL;
  if (read_options(argv[1], entropy, entropy_size, TRUE, &ticket, &description)) {
    printf("failed %lu\n", GetLastError());
    return 1;
  }
  char utf8[1024];
  int size = WideCharToMultiByte(CP_UTF8, 0, description ? description : L"", -1, utf8, sizeof utf8,
                                 NULL, NULL);
  printf("description ");
  print_hex((const BYTE*)utf8, size > 0 ? (DWORD)size - 1 : 0);
  printf("\nticket ");
  print_hex(ticket.pbData, ticket.cbData);
  printf("\n");
  LocalFree(ticket.pbData);
  LocalFree(description);
  return 0;
}
