/* The conversion written plainly in C: the yardstick that the benchmark holds kavrin's redirected
 * run against. It reads LIST.ARC in 64 KiB blocks, composes each record's 78-byte listing line,
 * writes the untrimmed line to standard output the way kavrin's progress row reaches redirected
 * output (CR LF when the output column has passed the 80th, CR and LF in a record each becoming
 * CR LF), and the trimmed line + CR LF to the listing, both through 64 KiB buffers. The listing is
 * byte for byte kavrin's but for the stamp line; the progress bytes are kavrin's record-loop bytes.
 *
 *   plain_convert LIST.ARC LISTING
 */
#define _POSIX_C_SOURCE 200809L /* localtime_r */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { RECORD_SIZE = 256, LINE_SIZE = 78, BLOCK = 65536, SCREEN_COLUMNS = 80, TAB_WIDTH = 8 };

struct out {
  int fd;
  size_t fill;
  char bytes[BLOCK];
};

static struct out listing, progress;
static char block[BLOCK + RECORD_SIZE];

static int flush_out(struct out *o) {
  size_t done = 0;
  while (done < o->fill) {
    ssize_t n = write(o->fd, o->bytes + done, o->fill - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += (size_t)n;
  }
  o->fill = 0;
  return 0;
}

static int put(struct out *o, const char *bytes, size_t count) {
  if (o->fill + count > BLOCK && flush_out(o) != 0) return -1;
  memcpy(o->bytes + o->fill, bytes, count);
  o->fill += count;
  return 0;
}

static int is_lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

/* The column of redirected output, counted as kavrin counts it. */
static int column = 1;

static int show_progress(const char *line) {
  int failed = 0;
  size_t start = 0, i;
  int control = 0;
  if (column > SCREEN_COLUMNS) {
    failed |= put(&progress, "\r\n", 2);
    column = 1;
  }
  /* A line without control bytes, as most are, goes out whole: a double-byte character is two
   * bytes and two columns. */
  for (i = 0; i < LINE_SIZE; ++i) control |= (unsigned char)line[i] < 0x20;
  if (!control) {
    column += LINE_SIZE;
    return put(&progress, line, LINE_SIZE);
  }
  for (i = 0; i < LINE_SIZE; ++i) {
    unsigned char b = (unsigned char)line[i];
    if (b >= 0x20 && !is_lead(b)) {
      ++column;
    } else if (is_lead(b) && i + 1 < LINE_SIZE) {
      column += 2;
      ++i;
    } else if (b == 0x0D || b == 0x0A) {
      failed |= put(&progress, line + start, i - start);
      failed |= put(&progress, "\r\n", 2);
      start = i + 1;
      column = 1;
    } else if (b == 0x09) {
      column = ((column - 1) / TAB_WIDTH + 1) * TAB_WIDTH + 1;
    } else if (b == 0x0B || b == 0x0C) {
      column = 1;
    } else {
      ++column;
    }
  }
  failed |= put(&progress, line + start, LINE_SIZE - start);
  return failed;
}

/* Trailing blanks and full-width blanks go, but only whole characters: a lead byte and the byte
 * after it are one character. When the bytes kept end in a lead byte that would lose its partner,
 * it keeps it (a blank, or the 81h of a full-width blank, whose 40h is then an "@"). */
static size_t trimmed_length(const char *line) {
  size_t n = LINE_SIZE, boundary;
  while (n > 0) {
    if (line[n - 1] == ' ') {
      --n;
    } else if (n >= 2 && (unsigned char)line[n - 2] == 0x81 && line[n - 1] == 0x40) {
      n -= 2;
    } else {
      break;
    }
  }
  if (n == LINE_SIZE) return n;
  /* From just after the last byte that is no lead byte, the lead bytes pair up. */
  boundary = n;
  while (boundary > 0 && is_lead((unsigned char)line[boundary - 1])) --boundary;
  if ((n - boundary) % 2 == 0) return n;
  return n + (line[n] == ' ' ? 1 : 2);
}

static void compose(const char *r, char *line) {
  memcpy(line, r, 12);              /* FILENAME */
  memcpy(line + 12, " : ", 3);
  memcpy(line + 15, r + 60, 6);     /* SIZE */
  memcpy(line + 21, " : ", 3);
  memcpy(line + 24, r + 52, 8);     /* DATE */
  memcpy(line + 32, " : ", 3);
  memcpy(line + 35, r + 46, 6);     /* CALL */
  memcpy(line + 41, " : ", 3);
  memcpy(line + 44, r + 12, 34);    /* SUBJECT */
}

static int head(void) {
  static const char HEADER[] = "[ FILENAME ]   [SIZE]   [ DATE ]   [CALL]   [ SUBJECT ]";
  static const char SUFFIX[] = " \x8C\xBB\x8D\xDD\x82\xCC\x83\x8A\x83\x58\x83\x67"; /* 現在のリスト */
  char stamp[64];
  time_t now = time(NULL);
  struct tm t;
  int failed = 0;
  localtime_r(&now, &t);
  snprintf(stamp, sizeof stamp, "%04d-%02d-%02d , %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
           t.tm_hour, t.tm_min, t.tm_sec);
  failed |= put(&listing, "\r\n", 2);
  failed |= put(&listing, stamp, strlen(stamp));
  failed |= put(&listing, SUFFIX, sizeof SUFFIX - 1);
  failed |= put(&listing, "\r\n\r\n", 4);
  failed |= put(&listing, HEADER, sizeof HEADER - 1);
  failed |= put(&listing, "\r\n", 2);
  return failed;
}

int main(int argc, char **argv) {
  int in, failed = 0;
  size_t have = 0;
  char line[LINE_SIZE + 2];
  if (argc != 3) {
    fputs("usage: plain_convert LIST.ARC LISTING\n", stderr);
    return 2;
  }
  in = open(argv[1], O_RDONLY);
  listing.fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  progress.fd = 1;
  if (in < 0 || listing.fd < 0) {
    perror("plain_convert");
    return 1;
  }
  failed |= head();
  for (;;) {
    size_t at = 0;
    ssize_t n = read(in, block + have, BLOCK);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      perror("plain_convert: read");
      return 1;
    }
    if (n == 0) break;
    have += (size_t)n;
    for (; at + RECORD_SIZE <= have; at += RECORD_SIZE) {
      size_t length;
      compose(block + at, line);
      failed |= show_progress(line);
      length = trimmed_length(line);
      line[length] = '\r';
      line[length + 1] = '\n';
      failed |= put(&listing, line, length + 2);
    }
    /* A record cut by the block's end moves to the front for the next read. */
    memmove(block, block + at, have - at);
    have -= at;
  }
  failed |= put(&listing, "\r\n", 2);
  failed |= flush_out(&listing) | flush_out(&progress);
  if (close(listing.fd) != 0) failed = 1;
  if (failed) {
    fputs("plain_convert: writing failed\n", stderr);
    return 1;
  }
  return 0;
}
