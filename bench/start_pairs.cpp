// Start-up of two commands side by side: each round runs the first, then the
// second (fork, exec, wait, its standard output to /dev/null), so that a
// change in the machine's load falls on both alike. Prints each command's
// median and lower quartile over the rounds and the ratio of the medians.
//   start_pairs ROUNDS COMMAND... -- COMMAND...
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

double now_us() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Microseconds from the fork to the end of the wait; exits on a failed run.
double run_once(char** argv) {
    double start = now_us();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double took = now_us() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "start_pairs: %s did not end with status 0\n", argv[0]);
        exit(1);
    }
    return took;
}

const char* base_name(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

double at(std::vector<double> v, double fraction) {
    std::sort(v.begin(), v.end());
    return v[size_t(fraction * double(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    int split = 2;
    while (split < argc && strcmp(argv[split], "--") != 0) ++split;
    int rounds = argc > 1 ? atoi(argv[1]) : 0;
    if (rounds < 1 || split == 2 || split >= argc - 1) {
        fprintf(stderr, "usage: start_pairs ROUNDS COMMAND... -- COMMAND...\n");
        return 2;
    }
    argv[split] = nullptr;
    char** first = argv + 2;
    char** second = argv + split + 1;
    std::vector<double> a, b;
    for (int r = 0; r < rounds; ++r) {
        a.push_back(run_once(first));
        b.push_back(run_once(second));
    }
    printf("%-10s median %7.0f us, lower quartile %7.0f us\n", base_name(first[0]), at(a, 0.5), at(a, 0.25));
    printf("%-10s median %7.0f us, lower quartile %7.0f us\n", base_name(second[0]), at(b, 0.5), at(b, 0.25));
    printf("ratio of the medians %.2f, of the lower quartiles %.2f\n", at(a, 0.5) / at(b, 0.5), at(a, 0.25) / at(b, 0.25));
    return 0;
}
