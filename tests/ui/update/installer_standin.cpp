// Stand-in for the installer program in the self-update road: records that it was started, with its
// arguments one per line, in "installer_started.txt" in its working folder. The record is written under
// another name first, so a reader never sees half of it.

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    const std::string record = "installer_started.txt";
    const std::string partial = "installer_started.part";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file)
        return 1;
    std::fputs("started\n", file);
    for (int i = 1; i < argc; ++i) {
        std::fputs(argv[i], file);
        std::fputc('\n', file);
    }
    if (std::fclose(file) != 0)
        return 1;
    return std::rename(partial.c_str(), record.c_str()) == 0 ? 0 : 1;
}
