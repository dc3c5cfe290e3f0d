// The ratio table of the benchmarks: reads the goals (bench/goals.txt) and the JSON results of
// zy_bench, and prints one row per path: the engine's figure, its peer's, their ratio, the goal
// and whether it is met. scripts/bench runs each suite of the goals in a process of its own and
// hands the results here; the file's own header says how a row reads.
//
//   zy_bench_table GOALS --suites          one line per suite: its index, its name and the
//                                          filter that runs exactly its benchmarks, by tabs
//   zy_bench_table GOALS --check PROGRAM   every benchmark the goals name is one PROGRAM lists
//   zy_bench_table GOALS --table FILE...   the table from the given result files
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace {
	// A benchmark's median time, or one of its counters (name@counter).
	struct Figure {
		std::string benchmark;
		std::string counter;
		bool empty() const { return benchmark.empty(); }
	};

	struct Goal {
		enum class Kind { none, atMost, atLeast, timeAtMost } kind = Kind::none;
		double value = 0;       // a ratio, or nanoseconds for timeAtMost
		std::string text;       // as printed
	};

	struct Row {
		std::string path;
		Figure engine, peer;
		Goal goal;
		std::vector<Figure> shown;
	};

	struct Suite {
		std::string name;
		std::vector<Row> rows;
	};

	std::string trim(const std::string& text) {
		const auto first = text.find_first_not_of(" \t\r");
		if (first == std::string::npos) return {};
		return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
	}

	std::vector<std::string> split(const std::string& text, char separator) {
		std::vector<std::string> parts;
		std::stringstream stream(text);
		std::string part;
		while (std::getline(stream, part, separator)) parts.push_back(trim(part));
		return parts;
	}

	Figure figure(const std::string& text) {
		if (text == "-") return {};
		const auto at = text.rfind('@');
		if (at == std::string::npos) return {text, {}};
		return {text.substr(0, at), text.substr(at + 1)};
	}

	std::optional<double> nanoseconds(const std::string& unit) {
		if (unit == "ns") return 1.0;
		if (unit == "us") return 1e3;
		if (unit == "ms") return 1e6;
		if (unit == "s") return 1e9;
		return std::nullopt;
	}

	std::string formatTime(double ns) {
		if (ns >= 1e9) return fmt::format("{:.3g} s", ns / 1e9);
		if (ns >= 1e6) return fmt::format("{:.3g} ms", ns / 1e6);
		if (ns >= 1e3) return fmt::format("{:.3g} µs", ns / 1e3);
		return fmt::format("{:.3g} ns", ns);
	}

	std::optional<Goal> goal(const std::string& text) {
		Goal goal;
		goal.text = "-";
		if (text == "-") return goal;
		if (text.size() < 3 || (text.compare(0, 2, "<=") != 0 && text.compare(0, 2, ">=") != 0)) return std::nullopt;
		const bool atMost = text[0] == '<';
		std::size_t used = 0;
		double value = 0;
		try {
			value = std::stod(text.substr(2), &used);
		} catch (const std::exception&) {
			return std::nullopt;
		}
		const std::string unit = trim(text.substr(2 + used));
		goal.value = value;
		if (unit.empty() || unit == "x") {
			goal.kind = atMost ? Goal::Kind::atMost : Goal::Kind::atLeast;
			goal.text = fmt::format("{}{:g}x", atMost ? "≤" : "≥", value);
		} else if (const auto scale = nanoseconds(unit); scale && atMost) {
			goal.kind = Goal::Kind::timeAtMost;
			goal.value = value * *scale;
			goal.text = "≤" + formatTime(goal.value);
		} else {
			return std::nullopt;
		}
		return goal;
	}

	// The goals file: "[suite]" headings, rows "path | engine | peer | goal [| shown, ...]",
	// "#" comments and blank lines.
	std::optional<std::vector<Suite>> readGoals(const std::string& file) {
		std::ifstream in(file);
		if (!in) {
			std::cerr << "zy_bench_table: cannot read " << file << "\n";
			return std::nullopt;
		}
		std::vector<Suite> suites;
		std::string line;
		for (int number = 1; std::getline(in, line); ++number) {
			line = trim(line);
			if (line.empty() || line[0] == '#') continue;
			if (line.front() == '[' && line.back() == ']') {
				suites.push_back({trim(line.substr(1, line.size() - 2)), {}});
				continue;
			}
			const auto parts = split(line, '|');
			const auto parsedGoal = parts.size() >= 4 ? goal(parts[3]) : std::nullopt;
			if (suites.empty() || parts.size() < 4 || parts.size() > 5 || !parsedGoal || parts[1] == "-") {
				std::cerr << file << ":" << number << ": not a row (path | engine | peer | goal [| shown]) under a [suite]: " << line << "\n";
				return std::nullopt;
			}
			Row row{parts[0], figure(parts[1]), figure(parts[2]), *parsedGoal, {}};
			if ((row.goal.kind == Goal::Kind::atMost || row.goal.kind == Goal::Kind::atLeast) && row.peer.empty()) {
				// Without a peer the bound is the engine's counter itself, as a count of allocations.
				if (row.engine.counter.empty()) {
					std::cerr << file << ":" << number << ": a ratio goal needs a peer, or a counter to bound: " << line << "\n";
					return std::nullopt;
				}
				row.goal.text = (row.goal.kind == Goal::Kind::atMost ? "≤" : "≥") + fmt::format("{:g}", row.goal.value);
			}
			if (parts.size() == 5)
				for (const auto& shown : split(parts[4], ','))
					if (!shown.empty()) row.shown.push_back(figure(shown));
			suites.back().rows.push_back(std::move(row));
		}
		return suites;
	}

	std::vector<std::string> benchmarksOf(const Suite& suite) {
		std::set<std::string> names;
		for (const auto& row : suite.rows) {
			for (const Figure* f : {&row.engine, &row.peer})
				if (!f->empty()) names.insert(f->benchmark);
			for (const auto& f : row.shown) names.insert(f.benchmark);
		}
		return {names.begin(), names.end()};
	}

	// A filter for --benchmark_filter that matches exactly these names.
	std::string filterOf(const std::vector<std::string>& names) {
		std::string filter = "^(";
		for (std::size_t i = 0; i < names.size(); ++i) {
			if (i) filter += '|';
			for (char c : names[i]) {
				if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) filter += '\\';
				filter += c;
			}
		}
		return filter + ")$";
	}

	int listSuites(const std::vector<Suite>& suites) {
		for (std::size_t i = 0; i < suites.size(); ++i) std::cout << i << '\t' << suites[i].name << '\t' << filterOf(benchmarksOf(suites[i])) << '\n';
		return 0;
	}

	int check(const std::vector<Suite>& suites, const std::string& program) {
		const std::string command = "'" + program + "' --benchmark_list_tests";
		std::FILE* pipe = ::popen(command.c_str(), "r");
		if (!pipe) {
			std::cerr << "zy_bench_table: cannot run " << program << "\n";
			return 1;
		}
		std::set<std::string> listed;
		std::string line;
		char buffer[4096];
		while (std::fgets(buffer, sizeof buffer, pipe)) {
			line += buffer;
			if (!line.empty() && line.back() == '\n') {
				listed.insert(trim(line.substr(0, line.size() - 1)));
				line.clear();
			}
		}
		if (::pclose(pipe) != 0) {
			std::cerr << "zy_bench_table: " << program << " failed to list its benchmarks\n";
			return 1;
		}
		int missing = 0;
		for (const auto& suite : suites)
			for (const auto& name : benchmarksOf(suite))
				if (!listed.count(name)) {
					std::cerr << "[" << suite.name << "] names " << name << ", which the program does not have\n";
					++missing;
				}
		if (missing == 0) std::cout << "every benchmark the goals name exists\n";
		return missing == 0 ? 0 : 1;
	}

	// What the results say of one benchmark: its repetitions' times and counters, or its error.
	// A benchmark that reports its aggregates only leaves its median as its one repetition.
	struct Result {
		std::vector<double> times; // ns
		std::map<std::string, std::vector<double>> counters;
		bool aggregated = false;
		std::string error;
	};

	double median(std::vector<double> values) {
		std::sort(values.begin(), values.end());
		const std::size_t n = values.size();
		return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
	}

	// The results as JSON can read them: the benchmark library writes a statistic it could not
	// work out (the spread of a counter that is 0 throughout) as NaN or Infinity, bare words
	// that JSON has no room for.
	std::string readable(std::string text) {
		for (const std::string word : {"-Infinity", "Infinity", "-NaN", "NaN"})
			for (std::size_t at = text.find(": " + word); at != std::string::npos; at = text.find(": " + word, at))
				text.replace(at + 2, word.size(), "null");
		return text;
	}

	void readResults(const std::string& file, std::map<std::string, Result>& results) {
		std::ifstream in(file);
		std::stringstream text;
		text << in.rdbuf();
		nlohmann::json document = nlohmann::json::parse(readable(text.str()), nullptr, false);
		if (document.is_discarded() || !document.contains("benchmarks")) {
			std::cerr << "zy_bench_table: " << file << " holds no results\n";
			return;
		}
		static const std::set<std::string> fields = {"name", "family_index", "per_family_instance_index", "run_name", "run_type",
			"repetitions", "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit", "label",
			"error_occurred", "error_message", "aggregate_name", "aggregate_unit"};
		for (const auto& entry : document["benchmarks"]) {
			const std::string name = entry.value("run_name", entry.value("name", ""));
			auto& result = results[name];
			if (entry.value("error_occurred", false)) {
				result.error = entry.value("error_message", "failed");
				continue;
			}
			const bool repetition = entry.value("run_type", "iteration") == "iteration";
			if (repetition && result.aggregated) result = Result{};
			else if (!repetition && (entry.value("aggregate_name", "") != "median" || !result.times.empty())) continue;
			result.aggregated = !repetition;
			const auto scale = nanoseconds(entry.value("time_unit", "ns"));
			if (entry.contains("real_time") && scale) result.times.push_back(entry["real_time"].get<double>() * *scale);
			for (const auto& [key, value] : entry.items())
				if (!fields.count(key) && value.is_number()) result.counters[key].push_back(value.get<double>());
		}
	}

	// A figure's value and its text; no value with the reason as text.
	struct Value {
		std::optional<double> value;
		std::string text;
	};

	Value valueOf(const Figure& figure, const std::map<std::string, Result>& results) {
		if (figure.empty()) return {std::nullopt, "-"};
		const auto found = results.find(figure.benchmark);
		if (found == results.end()) return {std::nullopt, "no result"};
		const Result& result = found->second;
		if (!result.error.empty()) return {std::nullopt, result.error};
		if (figure.counter.empty()) {
			if (result.times.empty()) return {std::nullopt, "no result"};
			const double ns = median(result.times);
			return {ns, formatTime(ns)};
		}
		const auto counter = result.counters.find(figure.counter);
		if (counter == result.counters.end() || counter->second.empty()) return {std::nullopt, "no " + figure.counter};
		const double value = median(counter->second);
		const bool milliseconds = figure.counter.size() > 3 && figure.counter.compare(figure.counter.size() - 3, 3, "_ms") == 0;
		return {value, milliseconds ? fmt::format("{:.3g} ms", value) : fmt::format("{:.3g}", value)};
	}

	// Display width of UTF-8 text: its code points.
	std::size_t width(const std::string& text) {
		return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
	}

	int table(const std::vector<Suite>& suites, const std::vector<std::string>& files) {
		std::map<std::string, Result> results;
		for (const auto& file : files) readResults(file, results);

		std::vector<std::vector<std::string>> lines{{"path", "engine", "peer", "ratio", "goal", "met", "also"}};
		bool missing = false;
		for (const auto& suite : suites)
			for (const auto& row : suite.rows) {
				// Rows of suites that were not run are left out.
				if (!results.count(row.engine.benchmark) && (row.peer.empty() || !results.count(row.peer.benchmark))) continue;
				const Value engine = valueOf(row.engine, results);
				const Value peer = valueOf(row.peer, results);
				std::optional<double> ratio;
				if (engine.value && peer.value && *engine.value > 0 && *peer.value > 0)
					ratio = row.goal.kind == Goal::Kind::atLeast ? *peer.value / *engine.value : *engine.value / *peer.value;
				std::string met = "-";
				using Kind = Goal::Kind;
				if (row.goal.kind == Kind::timeAtMost) {
					if (engine.value) met = *engine.value <= row.goal.value ? "yes" : "no";
				} else if (row.goal.kind != Kind::none && row.peer.empty()) {
					if (engine.value) met = (row.goal.kind == Kind::atMost ? *engine.value <= row.goal.value : *engine.value >= row.goal.value) ? "yes" : "no";
				} else if (row.goal.kind != Kind::none && ratio) {
					met = (row.goal.kind == Kind::atMost ? *ratio <= row.goal.value : *ratio >= row.goal.value) ? "yes" : "no";
				}
				if (!engine.value || (!row.peer.empty() && !peer.value)) {
					missing = true;
					if (row.goal.kind != Kind::none) met = "?";
				}
				std::string also;
				for (const auto& shown : row.shown) {
					if (!also.empty()) also += ", ";
					also += fmt::format("{} {}", shown.counter.empty() ? shown.benchmark : shown.counter, valueOf(shown, results).text);
				}
				lines.push_back({row.path, engine.text, peer.text, ratio ? fmt::format("{:.2f}x", *ratio) : "-", row.goal.text, met, also});
			}

		std::vector<std::size_t> widths(lines.front().size(), 0);
		for (const auto& line : lines)
			for (std::size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], width(line[i]));
		for (const auto& line : lines) {
			std::string text;
			for (std::size_t i = 0; i < line.size(); ++i) {
				text += line[i];
				if (i + 1 < line.size()) text += std::string(widths[i] - width(line[i]) + 2, ' ');
			}
			std::cout << trim(text) << '\n';
		}
		return missing ? 1 : 0;
	}

	int usage() {
		std::cerr << "usage: zy_bench_table GOALS --suites | --check PROGRAM | --table RESULT.json...\n";
		return 2;
	}
}

int main(int argc, char** argv) {
	if (argc < 3) return usage();
	const auto suites = readGoals(argv[1]);
	if (!suites) return 1;
	const std::string mode = argv[2];
	if (mode == "--suites" && argc == 3) return listSuites(*suites);
	if (mode == "--check" && argc == 4) return check(*suites, argv[3]);
	if (mode == "--table") return table(*suites, std::vector<std::string>(argv + 3, argv + argc));
	return usage();
}
