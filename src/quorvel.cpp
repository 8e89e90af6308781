// quorvel: finds HMP songs inside any file (a game archive, a disk image) and copies each
// complete song into a file of its own.

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/help.h"
#include "console/messages.h"
#include "platform/platform.h"
#include "run/driver.h"
#include "settings/run_jobs.h"

namespace {

int run_command(int argc, char** argv) {
    std::vector<std::string> arguments = program_arguments(argc, argv);  // UTF-8
    std::vector<char*> argument_pointers;
    argument_pointers.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) argument_pointers.push_back(argument.data());
    argument_pointers.push_back(nullptr);
    const run_plan plan =
        parse_command_line(static_cast<int>(arguments.size()), argument_pointers.data());
    if (plan.action == command_action::help) {
        print_help();
        flush_stdout_or_fail();
        return 0;
    }
    if (plan.action == command_action::version) {
        std::printf("%s\n%s\n", version_line, licence_line);
        flush_stdout_or_fail();
        return 0;
    }

    const bool classic = plan.form == command_form::classic;
    // A usage error of the option form is told alone, whatever else the command line held:
    // no banner, the option form's usage line and the hint.
    if (plan.action == command_action::usage_error && !classic) {
        if (plan.error.empty()) fail("%s%s", option_usage_line, try_line);
        fail("quorvel: %s\n%s%s", plan.error.c_str(), option_usage_line, try_line);
    }
    if (!plan.quiet && !plan.json) print_banner();
    if (plan.action == command_action::usage_error) {
        if (plan.error.empty()) fail("%s", usage_line);
        fail("quorvel: %s\n%s", plan.error.c_str(), usage_line);
    }
    if (classic && plan.operands.empty()) fail("%s", usage_line);
    return run_inputs(plan);
}

}  // namespace

int main(int argc, char** argv) {
    fit_threads_to_memory_limit();
    // Memory runs out only on a hostile input or a tiny limit: said, never an abort.
    try {
        return run_command(argc, argv);
    } catch (const std::bad_alloc&) {
        fail("quorvel: not enough memory\n");
    }
}
