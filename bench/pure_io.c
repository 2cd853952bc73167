/* The I/O of a conversion and nothing else: reads a file in 64 KiB blocks and, as the reading goes
 * on, writes as many bytes as a listing and as redirected standard output get, in 64 KiB blocks,
 * the listing's to a file and the others to standard output. The benchmark holds kavrin's
 * redirected run against it with the byte counts of that run.
 *
 *   pure_io INPUT OUTPUT OUTPUT_BYTES STDOUT_BYTES
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { BLOCK = 65536 };

static char in_block[BLOCK], out_block[BLOCK];

static int write_all(int fd, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(fd, out_block, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += (size_t)n;
  }
  return 0;
}

/* Writes whole blocks of `fd` until `written` reaches `due`, or everything at the end. */
static int catch_up(int fd, unsigned long long *written, unsigned long long due, int last) {
  while (*written + BLOCK <= due || (last && *written < due)) {
    size_t n = due - *written < BLOCK ? (size_t)(due - *written) : BLOCK;
    if (write_all(fd, n) != 0) return -1;
    *written += n;
  }
  return 0;
}

int main(int argc, char **argv) {
  struct stat st;
  unsigned long long total, output_total, stdout_total, read_so_far = 0, output_written = 0, stdout_written = 0;
  int in, out;
  if (argc != 5) {
    fputs("usage: pure_io INPUT OUTPUT OUTPUT_BYTES STDOUT_BYTES\n", stderr);
    return 2;
  }
  output_total = strtoull(argv[3], NULL, 10);
  stdout_total = strtoull(argv[4], NULL, 10);
  in = open(argv[1], O_RDONLY);
  out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in < 0 || out < 0 || fstat(in, &st) != 0) {
    perror("pure_io");
    return 1;
  }
  total = st.st_size > 0 ? (unsigned long long)st.st_size : 1;
  memset(out_block, 'x', sizeof out_block);
  for (;;) {
    ssize_t n = read(in, in_block, sizeof in_block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      perror("pure_io: read");
      return 1;
    }
    read_so_far += (unsigned long long)n;
    if (catch_up(out, &output_written, output_total * read_so_far / total, n == 0) != 0 ||
        catch_up(1, &stdout_written, stdout_total * read_so_far / total, n == 0) != 0) {
      perror("pure_io: write");
      return 1;
    }
    if (n == 0) break;
  }
  if (close(out) != 0) {
    perror("pure_io: close");
    return 1;
  }
  return 0;
}
