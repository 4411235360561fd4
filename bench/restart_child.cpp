// The program the restart benchmark supervises: it writes its process id
// into the file named by its argument (whole, by renaming) and waits.
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string path = argv[1];
    std::string temp = path + "." + std::to_string(getpid());
    if (FILE* f = fopen(temp.c_str(), "w")) {
        fprintf(f, "%d\n", static_cast<int>(getpid()));
        fclose(f);
        rename(temp.c_str(), path.c_str());
    }
    for (;;) pause();
}
