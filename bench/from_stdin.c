/* Runs PROGRAM with FILE as its standard input: for renderers that read only standard input
   (pulldown-cmark), so that hyperfine can start them without a shell. Costs one exec more.
   Usage: from_stdin FILE PROGRAM [ARGUMENT...] */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: from_stdin FILE PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0 || dup2(fd, 0) < 0) {
    perror(argv[1]);
    return 1;
  }
  close(fd);
  execvp(argv[2], argv + 2);
  perror(argv[2]);
  return 1;
}
