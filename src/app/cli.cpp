/*
 * Handles the command-line options that need no window and returns an exit code, or nullopt so
 * that the player starts. runCommandLine accepts only a single option; output goes straight to the
 * C streams and is flushed at once.
 */
#include "app/cli.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include "environment/system_environment.hpp"

namespace player::app {

namespace {

std::string usage(const char* program) {
    // A null or empty argv[0] falls back to "player". With no '/', npos + 1 wraps to 0 and keeps
    // the whole string.
    const std::string_view path = program && *program ? program : "player";
    const std::string_view name = path.substr(path.find_last_of('/') + 1);
    return "用法：" + std::string(name) + " [--print-environment | --help]\n"
           "  （无参数）            启动播放器\n"
           "  --print-environment   以 JSON 输出本机环境信息后退出\n"
           "  --help                显示本帮助\n";
}

bool known(std::string_view option) { return option == "--print-environment" || option == "--help" || option == "-h"; }

void write(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

int printEnvironment() {
    auto environment = environment::gatherSystemEnvironment();
    if (!environment) {
        write(stderr, environment.message() + "\n");
        return 1;
    }
    write(stdout, environment::toJson(*environment).dump(2) + "\n");
    return 0;
}

}  // namespace

std::optional<int> runCommandLine(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    const std::string_view option = argv[1];
    if (argc == 2 && option == "--print-environment") return printEnvironment();
    if (argc == 2 && (option == "--help" || option == "-h")) {
        write(stdout, usage(argv[0]));
        return 0;
    }
    // A known option reaches this line only with extra arguments (argc > 2), so argv[2] exists and
    // is reported, e.g. "--help x" names "x".
    const std::string_view unknown = known(option) ? std::string_view(argv[2]) : option;
    write(stderr, "未知参数：" + std::string(unknown) + "\n" + usage(argv[0]));
    return 2;
}

}  // namespace player::app
