/* A stand-in for msedge.exe in the Windows checks under Wine. Started as
 * the program starts the browser of its window, it
 *   - writes its command line, one argument per line, to
 *     %STANDIN_DIR%\args.txt;
 *   - loads the address of its --app= argument: GET of the page, and an
 *     operation with and without the address's token, writing the HTTP
 *     statuses to %STANDIN_DIR%\statuses.txt ("page 200", "token 200",
 *     "no-token 403");
 *   - ends when %STANDIN_DIR%\end.txt appears (the test's request) or after
 *     %STANDIN_SECONDS% seconds (default 30), writing ended.txt first.
 * Built by scripts/windows-test.sh with mingw-w64: cc standin_browser.c
 * -lws2_32. */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static wchar_t dir[1024];

static FILE *open_record(const wchar_t *name, const wchar_t *mode) {
  wchar_t path[1200];
  _snwprintf(path, 1200, L"%ls\\%ls", dir, name);
  return _wfopen(path, mode);
}

static int exists(const wchar_t *name) {
  wchar_t path[1200];
  _snwprintf(path, 1200, L"%ls\\%ls", dir, name);
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

/* One request on a new connection; the status of the answer, -1 when none. */
static int request(int port, const char *text) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  struct sockaddr_in to;
  char answer[64];
  int got = 0, n, status = -1;
  if (s == INVALID_SOCKET) return -1;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons((unsigned short)port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, (struct sockaddr *)&to, sizeof to) == 0 &&
      send(s, text, (int)strlen(text), 0) == (int)strlen(text)) {
    while (got < (int)sizeof answer - 1 &&
           (n = recv(s, answer + got, (int)sizeof answer - 1 - got, 0)) > 0)
      got += n;
    answer[got] = 0;
    if (strncmp(answer, "HTTP/1.1 ", 9) == 0) status = atoi(answer + 9);
  }
  closesocket(s);
  return status;
}

int wmain(void) {
  int argc = 0, i, port = 0, seconds = 30;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  char address[512] = "", token[256] = "", text[2048];
  FILE *f;
  WSADATA wsa;
  DWORD n = GetEnvironmentVariableW(L"STANDIN_DIR", dir, 1024);
  if (n == 0 || n >= 1024) return 2;
  {
    wchar_t value[16];
    n = GetEnvironmentVariableW(L"STANDIN_SECONDS", value, 16);
    if (n > 0 && n < 16) seconds = _wtoi(value);
  }

  f = open_record(L"args.tmp", L"wb");
  if (!f) return 3;
  for (i = 1; i < argc; ++i) {
    char utf8[4096];
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8, sizeof utf8, NULL, NULL);
    fprintf(f, "%s\n", utf8);
    if (wcsncmp(argv[i], L"--app=", 6) == 0)
      WideCharToMultiByte(CP_UTF8, 0, argv[i] + 6, -1, address, sizeof address, NULL, NULL);
  }
  fclose(f);
  {
    wchar_t from[1200], to[1200];
    _snwprintf(from, 1200, L"%ls\\args.tmp", dir);
    _snwprintf(to, 1200, L"%ls\\args.txt", dir);
    MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING);
  }

  /* http://127.0.0.1:<port>/?token=<token> */
  if (strncmp(address, "http://127.0.0.1:", 17) == 0) {
    const char *t = strstr(address, "token=");
    port = atoi(address + 17);
    if (t) snprintf(token, sizeof token, "%s", t + 6);
  }
  WSAStartup(MAKEWORD(2, 2), &wsa);
  f = open_record(L"statuses.tmp", L"w");
  if (f && port > 0) {
    snprintf(text, sizeof text,
             "GET /?token=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n", token,
             port);
    fprintf(f, "page %d\n", request(port, text));
    snprintf(text, sizeof text,
             "POST /api/GetTaskList HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\n"
             "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]",
             port, token);
    fprintf(f, "token %d\n", request(port, text));
    snprintf(text, sizeof text,
             "POST /api/GetTaskList HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
             "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]",
             port);
    fprintf(f, "no-token %d\n", request(port, text));
  }
  if (f) {
    wchar_t from[1200], to[1200];
    fclose(f);
    _snwprintf(from, 1200, L"%ls\\statuses.tmp", dir);
    _snwprintf(to, 1200, L"%ls\\statuses.txt", dir);
    MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING);
  }

  for (i = 0; i < seconds * 20 && !exists(L"end.txt"); ++i) Sleep(50);
  f = open_record(L"ended.txt", L"w");
  if (f) fclose(f);
  return 0;
}
