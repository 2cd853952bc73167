/* The conversion as a careful C programmer writes it: the yardstick that the benchmark holds
 * kavrin's redirected run against. It reads LIST.ARC in 64 KiB blocks, composes each record's
 * 78-byte listing line, writes the untrimmed line to standard output the way kavrin's progress row
 * reaches redirected output (CR LF when the output column has passed the 80th, CR and LF in a
 * record each becoming CR LF), and the trimmed line + CR LF to the listing, both through 64 KiB
 * buffers that the lines are composed straight into. The control-byte test looks at whole 8-byte
 * words of the record's fields, the trim compares whole words from the right and pairs double-byte
 * characters only when the last byte it keeps is a possible lead byte. The listing is byte for
 * byte kavrin's but for the stamp line; the progress bytes are kavrin's record-loop bytes.
 *
 *   plain_convert [--reserve] LIST.ARC LISTING
 *
 * --reserve sets disk space aside for the listing a MiB at a time ahead of its writes
 * (fallocate, keeping the file's size), as kavrin does, and gives back what is left at the end.
 */
#define _GNU_SOURCE /* fallocate, localtime_r */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { RECORD_SIZE = 256, LINE_SIZE = 78, BLOCK = 65536, SCREEN_COLUMNS = 80, TAB_WIDTH = 8 };
enum { RESERVE_CHUNK = 1024 * 1024 };

/* An output buffer with room past its block for one whole line (and the 8-byte moves that may
 * overshoot it), so that a line is composed in place and the block written when it is full. */
struct out {
  int fd;
  size_t fill;
  unsigned long long written, reserved;
  int reserve;
  char bytes[BLOCK + 256];
};

static struct out listing, progress;
static char block[BLOCK + RECORD_SIZE];

static int write_all(struct out *o, size_t count) {
  size_t done = 0;
  if (o->reserve && o->written + count > o->reserved) {
    unsigned long long to = o->written + count + RESERVE_CHUNK;
    if (fallocate(o->fd, FALLOC_FL_KEEP_SIZE, (off_t)o->reserved, (off_t)(to - o->reserved)) == 0) o->reserved = to;
  }
  while (done < count) {
    ssize_t n = write(o->fd, o->bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += (size_t)n;
  }
  o->written += count;
  return 0;
}

/* Writes the whole block when it is full and keeps the bytes past it for the next. */
static int settle(struct out *o) {
  int failed;
  if (o->fill < BLOCK) return 0;
  failed = write_all(o, BLOCK);
  memcpy(o->bytes, o->bytes + BLOCK, o->fill - BLOCK);
  o->fill -= BLOCK;
  return failed;
}

static int flush_out(struct out *o) {
  int failed = write_all(o, o->fill);
  o->fill = 0;
  return failed;
}

static int put(struct out *o, const char *bytes, size_t count) {
  memcpy(o->bytes + o->fill, bytes, count);
  o->fill += count;
  return settle(o);
}

static const uint64_t ONES = 0x0101010101010101ULL, HIGHS = 0x8080808080808080ULL;
static const uint64_t BLANKS = 0x2020202020202020ULL;

static uint64_t word_at(const char *p) {
  uint64_t w;
  memcpy(&w, p, 8);
  return w;
}

/* Non-zero when one of the eight bytes is below 20h. */
static uint64_t controls(uint64_t w) { return (w - ONES * 0x20) & ~w & HIGHS; }

static int is_lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

/* The column of redirected output, counted as kavrin counts it. */
static int column = 1;

/* A line with a control byte goes out in stretches, CR and LF each becoming CR LF. */
static int show_controlled(const char *line) {
  int failed = 0;
  size_t start = 0, i;
  for (i = 0; i < LINE_SIZE; ++i) {
    unsigned char b = (unsigned char)line[i];
    if (is_lead(b) && i + 1 < LINE_SIZE) {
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
  return failed | put(&progress, line + start, LINE_SIZE - start);
}

/* Trailing blanks and full-width blanks go, but only whole characters: a lead byte and the byte
 * after it are one character. When the bytes kept end in a lead byte that would lose its partner,
 * it keeps it (a blank, or the 81h of a full-width blank, whose 40h is then an "@"). */
static size_t trimmed_length(const char *line) {
  size_t n = LINE_SIZE, boundary;
  for (;;) {
    while (n >= 8) {
      uint64_t diff = word_at(line + n - 8) ^ BLANKS;
      if (diff != 0) {
        n -= (size_t)__builtin_clzll(diff) / 8; /* the blanks that end the word */
        break;
      }
      n -= 8;
    }
    while (n > 0 && line[n - 1] == ' ') --n;
    if (n >= 2 && (unsigned char)line[n - 2] == 0x81 && line[n - 1] == 0x40) {
      n -= 2;
      continue;
    }
    break;
  }
  if (n == LINE_SIZE || n == 0 || (unsigned char)line[n - 1] < 0x80) return n;
  /* From just after the last byte that is no lead byte, the lead bytes pair up. */
  boundary = n;
  while (boundary > 0 && is_lead((unsigned char)line[boundary - 1])) --boundary;
  if ((n - boundary) % 2 == 0) return n;
  return n + (line[n] == ' ' ? 1 : 2);
}

/* The line at `line`, with 8-byte moves that the next piece overwrites; 2 bytes may spill past it.
 * Returns the control bytes found in the record's fields (bytes 0-65, all the line takes). */
static uint64_t compose(const char *r, char *line) {
  static const char SEPARATOR[8] = " :      ";
  uint64_t found = 0;
  int k;
  for (k = 0; k < 64; k += 8) found |= controls(word_at(r + k));
  found |= controls(word_at(r + 58));
  memcpy(line, r, 8); /* FILENAME */
  memcpy(line + 4, r + 4, 8);
  memcpy(line + 12, SEPARATOR, 3);
  memcpy(line + 15, r + 60, 8); /* SIZE */
  memcpy(line + 21, SEPARATOR, 3);
  memcpy(line + 24, r + 52, 8); /* DATE */
  memcpy(line + 32, SEPARATOR, 3);
  memcpy(line + 35, r + 46, 8); /* CALL */
  memcpy(line + 41, SEPARATOR, 3);
  memcpy(line + 44, r + 12, 8); /* SUBJECT */
  memcpy(line + 52, r + 20, 8);
  memcpy(line + 60, r + 28, 8);
  memcpy(line + 68, r + 36, 8);
  memcpy(line + 70, r + 38, 8);
  return found;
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

/* One record: its line composed into the progress buffer, shown, and trimmed into the listing. */
static int convert(const char *record) {
  int failed = 0;
  char *line, copy[LINE_SIZE];
  size_t length;
  if (column > SCREEN_COLUMNS) {
    memcpy(progress.bytes + progress.fill, "\r\n", 2);
    progress.fill += 2;
    column = 1;
  }
  line = progress.bytes + progress.fill;
  if (compose(record, line) == 0) {
    /* A line without control bytes, as most are, stays where it was composed: a double-byte
     * character is two bytes and two columns. */
    column += LINE_SIZE;
    progress.fill += LINE_SIZE;
  } else {
    memcpy(copy, line, LINE_SIZE);
    failed |= show_controlled(copy);
    line = copy;
  }
  length = trimmed_length(line);
  memcpy(listing.bytes + listing.fill, line, LINE_SIZE);
  memcpy(listing.bytes + listing.fill + length, "\r\n", 2);
  listing.fill += length + 2;
  failed |= settle(&listing);
  return failed | settle(&progress);
}

int main(int argc, char **argv) {
  int in, failed = 0, reserve = 0;
  size_t have = 0;
  struct stat st;
  if (argc == 4 && strcmp(argv[1], "--reserve") == 0) {
    reserve = 1;
    ++argv;
    --argc;
  }
  if (argc != 3) {
    fputs("usage: plain_convert [--reserve] LIST.ARC LISTING\n", stderr);
    return 2;
  }
  in = open(argv[1], O_RDONLY);
  listing.fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  listing.reserve = reserve;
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
    for (; at + RECORD_SIZE <= have; at += RECORD_SIZE) failed |= convert(block + at);
    /* A record cut by the block's end moves to the front for the next read. */
    memmove(block, block + at, have - at);
    have -= at;
  }
  failed |= put(&listing, "\r\n", 2);
  failed |= flush_out(&listing) | flush_out(&progress);
  /* The space set aside past the listing's end is given back. */
  if (reserve && fstat(listing.fd, &st) == 0 && ftruncate(listing.fd, st.st_size) != 0) failed = 1;
  if (close(listing.fd) != 0) failed = 1;
  if (failed) {
    fputs("plain_convert: writing failed\n", stderr);
    return 1;
  }
  return 0;
}
