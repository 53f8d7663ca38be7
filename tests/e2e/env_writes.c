// Preloaded into the programs by an e2e test: each change that lidward or lidward-page makes to
// its own environment goes to $LIDWARD_TEST_ENV_WRITES as "PROGRAM CALL NAME THREADS", with how
// many threads the process had then. Taking out a variable that is not there changes nothing.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* program(void) {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return NULL;
  exe[n] = '\0';
  const char* base = strrchr(exe, '/');
  base = base ? base + 1 : exe;
  if (strcmp(base, "lidward") == 0) return "lidward";
  if (strcmp(base, "lidward-page") == 0) return "lidward-page";
  return NULL;
}

static int threads(void) {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  for (struct dirent* e; (e = readdir(d));) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

static void note(const char* call, const char* name) {
  const char* out = getenv("LIDWARD_TEST_ENV_WRITES");
  const char* who = program();
  if (!out || !who) return;
  const int name_len = name ? (int)strcspn(name, "=") : 1;
  char line[512];
  const int len = snprintf(line, sizeof line, "%s %s %.*s %d\n", who, call, name_len,
                           name ? name : "-", threads());
  const int fd = open(out, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, line, (size_t)len) < 0) {
    // nothing to do about it here
  }
  close(fd);
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite || !getenv(name)) note("setenv", name);
  return REAL(setenv)(name, value, overwrite);
}

int unsetenv(const char* name) {
  if (getenv(name)) note("unsetenv", name);
  return REAL(unsetenv)(name);
}

int putenv(char* text) {
  note("putenv", text);
  return REAL(putenv)(text);
}

int clearenv(void) {
  note("clearenv", NULL);
  return REAL(clearenv)();
}
