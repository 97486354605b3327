#pragma once

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

// A command line made of strings, as main() would get it: for calling a
// program's parser in-process.
class Argv {
public:
    Argv(const char* program, std::vector<std::string> args) : args_(std::move(args)) {
        args_.insert(args_.begin(), program);
        for (const std::string& arg : args_) pointers_.push_back(arg.c_str());
    }
    Argv(const Argv&) = delete;
    Argv& operator=(const Argv&) = delete;

    int argc() const { return static_cast<int>(pointers_.size()); }
    const char* const* argv() const { return pointers_.data(); }

private:
    std::vector<std::string> args_;
    std::vector<const char*> pointers_;
};

// A command line parsed in-process: the parser's result, the options it
// filled and what it wrote to its two streams.
template <typename Result, typename Options>
struct ParsedLine {
    Result result{};
    Options options{};
    std::string out;
    std::string err;
};

template <typename Result, typename Options>
using LineParser = Result (*)(int argc, const char* const* argv, Options& options,
                              std::ostream& out, std::ostream& err);

template <typename Result, typename Options>
ParsedLine<Result, Options> parse_line(const char* program, const std::vector<std::string>& args,
                                       LineParser<Result, Options> parse) {
    const Argv argv(program, args);
    ParsedLine<Result, Options> parsed;
    std::ostringstream out, err;
    parsed.result = parse(argv.argc(), argv.argv(), parsed.options, out, err);
    parsed.out = out.str();
    parsed.err = err.str();
    return parsed;
}

// A command line a parser must refuse, and what its message must name.
struct RefusedLine {
    std::vector<std::string> args;
    const char* named;

    std::string text() const {
        std::string line;
        for (const std::string& arg : args) line += (line.empty() ? "" : " ") + arg;
        return line;
    }
};
