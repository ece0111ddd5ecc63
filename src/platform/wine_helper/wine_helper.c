/* The launcher's helper inside a Wine prefix: it protects a secret with the prefix's own
 * CryptProtectData and writes launch-option values under HKEY_CURRENT_USER, so that a Windows
 * game client in the same prefix reads and unprotects them.
 *
 * The request comes on standard input, never on the command line, one field a line, every datum
 * in hexadecimal:
 *   key <key path>            below HKEY_CURRENT_USER, backslash-separated
 *   description <text>        the protected blob's description
 *   entropy <bytes>           the optional entropy (may be empty)
 *   text <name> <text>        a REG_SZ value (UTF-16 with its terminating zero)
 *   protect <name> <bytes>    a REG_BINARY value: the bytes after CryptProtectData
 *   end
 * Texts are UTF-8. Every protection runs before the key is opened; the values are then written in
 * the request's order and the first failure stops. The report is one line on standard output:
 *   ok
 *   error request <reason>
 *   error protect <GetLastError>
 *   error create_key <code> <hex system text>
 *   error set_value <hex name> <code> <hex system text>
 * The request buffer and every decoded secret are wiped before the helper ends. */

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

/* after windows.h, whose types it uses */
#include <wincrypt.h>

#include <string.h>

#define MAX_REQUEST (64 * 1024)
#define MAX_VALUES 16

enum kind { KIND_TEXT, KIND_PROTECT };

struct value {
  enum kind kind;
  BYTE* name;
  DWORD name_size;
  BYTE* data;
  DWORD data_size;
  BYTE* output; /* the protected blob, LocalAlloc'd by CryptProtectData */
  DWORD output_size;
};

static char request[MAX_REQUEST + 1];
/* The decoded fields live here, inside the same wiped storage as the request. */
static BYTE decoded[MAX_REQUEST];
static DWORD decoded_used;

static void write_out(const char* text, DWORD size) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  while (size > 0 && WriteFile(out, text, size, &written, NULL) && written > 0) {
    text += written;
    size -= written;
  }
}

static void write_text(const char* text) { write_out(text, (DWORD)strlen(text)); }

static void write_hex(const BYTE* bytes, DWORD size) {
  static const char digits[] = "0123456789abcdef";
  char pair[2];
  for (DWORD i = 0; i < size; ++i) {
    pair[0] = digits[bytes[i] >> 4];
    pair[1] = digits[bytes[i] & 15];
    write_out(pair, 2);
  }
}

static void write_number(DWORD n) {
  char digits[16];
  int at = (int)sizeof digits;
  do {
    digits[--at] = (char)('0' + n % 10);
    n /= 10;
  } while (n > 0 && at > 0);
  write_out(digits + at, (DWORD)(sizeof digits - at));
}

/* The system's text for code as UTF-8, without its line break. */
static void write_system_text(DWORD code) {
  WCHAR wide[512];
  char utf8[1024];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                code, 0, wide, sizeof wide / sizeof wide[0], NULL);
  while (length > 0 &&
         (wide[length - 1] == L'\r' || wide[length - 1] == L'\n' || wide[length - 1] == L' '))
    --length;
  int size = length
                 ? WideCharToMultiByte(CP_UTF8, 0, wide, (int)length, utf8, sizeof utf8, NULL, NULL)
                 : 0;
  write_hex((const BYTE*)utf8, size > 0 ? (DWORD)size : 0);
}

/* "error <step> [<hex name> ]<code> <hex system text>". */
static void write_failure(const char* step, const BYTE* name, DWORD name_size, DWORD code) {
  write_text("error ");
  write_text(step);
  write_text(" ");
  if (name) {
    write_hex(name, name_size);
    write_text(" ");
  }
  write_number(code);
  write_text(" ");
  write_system_text(code);
  write_text("\n");
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Decodes the hexadecimal token at *cursor (up to a blank or the line's end) into the decoded
 * area; FALSE when it is not hexadecimal. */
static BOOL take_hex(char** cursor, BYTE** bytes, DWORD* size) {
  char* at = *cursor;
  while (*at == ' ') ++at;
  char* end = at;
  while (*end && *end != ' ' && *end != '\n' && *end != '\r') ++end;
  DWORD digits = (DWORD)(end - at);
  if (digits % 2 || decoded_used + digits / 2 > sizeof decoded) return FALSE;
  *bytes = decoded + decoded_used;
  for (DWORD i = 0; i < digits; i += 2) {
    int high = hex_digit(at[i]), low = hex_digit(at[i + 1]);
    if (high < 0 || low < 0) return FALSE;
    decoded[decoded_used++] = (BYTE)(high << 4 | low);
  }
  *size = digits / 2;
  *cursor = end;
  return TRUE;
}

/* A UTF-16 copy with its terminating zero, or NULL. */
static WCHAR* to_wide(const BYTE* utf8, DWORD size) {
  int units = size ? MultiByteToWideChar(CP_UTF8, 0, (const char*)utf8, (int)size, NULL, 0) : 0;
  if (size && units <= 0) return NULL;
  WCHAR* wide =
      (WCHAR*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, ((SIZE_T)units + 1) * sizeof(WCHAR));
  if (wide && units) MultiByteToWideChar(CP_UTF8, 0, (const char*)utf8, (int)size, wide, units);
  return wide;
}

static void free_wide(WCHAR* wide) {
  if (!wide) return;
  SecureZeroMemory(wide, (lstrlenW(wide) + 1) * sizeof(WCHAR));
  HeapFree(GetProcessHeap(), 0, wide);
}

static DWORD read_request(void) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD used = 0, got = 0;
  while (used < MAX_REQUEST && ReadFile(in, request + used, MAX_REQUEST - used, &got, NULL) &&
         got > 0)
    used += got;
  request[used] = 0;
  return used;
}

static BOOL starts_with(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

static int run(void) {
  struct value values[MAX_VALUES];
  DWORD count = 0;
  BYTE *key = NULL, *description = NULL, *entropy = NULL;
  DWORD key_size = 0, description_size = 0, entropy_size = 0;
  BOOL ended = FALSE;

  read_request();
  for (char* line = request; *line && !ended;) {
    char* cursor = line;
    BOOL ok = TRUE;
    if (starts_with(cursor, "key ")) {
      cursor += 4;
      ok = take_hex(&cursor, &key, &key_size);
    } else if (starts_with(cursor, "description ")) {
      cursor += 12;
      ok = take_hex(&cursor, &description, &description_size);
    } else if (starts_with(cursor, "entropy ")) {
      cursor += 8;
      ok = take_hex(&cursor, &entropy, &entropy_size);
    } else if (starts_with(cursor, "text ") || starts_with(cursor, "protect ")) {
      if (count == MAX_VALUES) {
        write_text("error request too many values\n");
        return 2;
      }
      struct value* v = &values[count++];
      memset(v, 0, sizeof *v);
      v->kind = cursor[0] == 't' ? KIND_TEXT : KIND_PROTECT;
      cursor += v->kind == KIND_TEXT ? 5 : 8;
      ok = take_hex(&cursor, &v->name, &v->name_size) && take_hex(&cursor, &v->data, &v->data_size);
    } else if (starts_with(cursor, "end")) {
      ended = TRUE;
      cursor += 3;
    } else {
      ok = FALSE;
    }
    if (!ok) {
      write_text("error request unreadable line\n");
      return 2;
    }
    while (*cursor && *cursor != '\n') ++cursor;
    line = *cursor ? cursor + 1 : cursor;
  }
  if (!ended) {
    /* A request cut short (the launcher went away) writes nothing. */
    write_text("error request incomplete\n");
    return 2;
  }
  if (!key || key_size == 0) {
    write_text("error request no key\n");
    return 2;
  }

  int status = 0;
  WCHAR* key_wide = to_wide(key, key_size);
  WCHAR* description_wide = to_wide(description, description_size);
  DATA_BLOB entropy_blob = {entropy_size, entropy};
  for (DWORD i = 0; i < count && status == 0; ++i) {
    if (values[i].kind != KIND_PROTECT) continue;
    DATA_BLOB input = {values[i].data_size, values[i].data};
    DATA_BLOB output = {0, NULL};
    if (!CryptProtectData(&input, description_wide, entropy_size ? &entropy_blob : NULL, NULL, NULL,
                          CRYPTPROTECT_UI_FORBIDDEN, &output)) {
      DWORD code = GetLastError();
      write_text("error protect ");
      write_number(code);
      write_text("\n");
      status = 1;
    } else {
      values[i].output = output.pbData;
      values[i].output_size = output.cbData;
    }
    SecureZeroMemory(values[i].data, values[i].data_size);
  }

  HKEY opened = NULL;
  if (status == 0) {
    LSTATUS created = RegCreateKeyExW(HKEY_CURRENT_USER, key_wide, 0, NULL, REG_OPTION_NON_VOLATILE,
                                      KEY_WRITE, NULL, &opened, NULL);
    if (created != ERROR_SUCCESS) {
      write_failure("create_key", NULL, 0, (DWORD)created);
      status = 1;
      opened = NULL;
    }
  }
  for (DWORD i = 0; i < count && status == 0; ++i) {
    WCHAR* name = to_wide(values[i].name, values[i].name_size);
    LSTATUS set;
    if (values[i].kind == KIND_TEXT) {
      WCHAR* text = to_wide(values[i].data, values[i].data_size);
      set = name && text ? RegSetValueExW(opened, name, 0, REG_SZ, (const BYTE*)text,
                                          (DWORD)((lstrlenW(text) + 1) * sizeof(WCHAR)))
                         : ERROR_NO_UNICODE_TRANSLATION;
      free_wide(text);
    } else {
      set = name ? RegSetValueExW(opened, name, 0, REG_BINARY, values[i].output,
                                  values[i].output_size)
                 : ERROR_NO_UNICODE_TRANSLATION;
    }
    free_wide(name);
    if (set != ERROR_SUCCESS) {
      write_failure("set_value", values[i].name, values[i].name_size, (DWORD)set);
      status = 1;
    }
  }
  if (opened) RegCloseKey(opened);
  if (status == 0) write_text("ok\n");

  for (DWORD i = 0; i < count; ++i) {
    if (values[i].output) LocalFree(values[i].output);
  }
  free_wide(key_wide);
  free_wide(description_wide);
  return status;
}

int main(void) {
  int status = run();
  SecureZeroMemory(request, sizeof request);
  SecureZeroMemory(decoded, sizeof decoded);
  return status;
}
