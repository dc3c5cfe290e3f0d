/*
 * Decides whether a repeated message is due: once per key until forgotten, or once per interval
 * for a recurring line.
 */
#include <zy/utils/io/said.h>

bool zy::io::SaidOnce::first(std::string_view key) {
	std::lock_guard lock(mutex);
	return said.emplace(key).second;
}

void zy::io::SaidOnce::forget(std::string_view key) {
	std::lock_guard lock(mutex);
	said.erase(std::string(key));
}

zy::io::RecurringDue zy::io::recurring(pod::RecurringLine& line, std::int64_t now, std::int64_t every) {
	++line.since;
	RecurringDue due;
	if (line.said && now - line.saidAt < every) return due;
	// The count includes this call: with every 10, calls at 0, 4 and 12 report 1, nothing, then 2.
	due = {line.since, !line.said, now - line.saidAt};
	line = {0, now, true};
	return due;
}
