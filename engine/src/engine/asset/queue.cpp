#include "fetch.h"
#include "kinds/kinds.h"
#include "load_shared.h"

#include <zy/engine/asset/hand_over.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/hooks.h>
#include <zy/engine/object/instantiator.h>
#include <zy/utils/thread/thread.h>

#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

namespace {
	// A job's result, waiting for the main thread.
	struct Finished {
		zy::asset::Job job;
		zy::asset::kinds::Store store;
	};

	// Requests waiting for a loader thread and results waiting for the main thread. The lock
	// is held only to append one or to take them all, never while a job runs.
	struct Queue {
		std::mutex mutex;
		std::vector<zy::asset::Job> jobs;
		std::vector<Finished> finished;
	};

	Queue& jobQueue() {
		static Queue instance;
		return instance;
	}

	void enqueue(const std::string& callback, const std::string& kind, const zy::asset::Payload& payload) {
		zy::asset::Job job{callback, kind, payload};
		// Across frames an entity is named by its uid: a pointer could outlive it.
		job.payload.entity = nullptr;
		auto& q = jobQueue();
		std::lock_guard lock(q.mutex);
		q.jobs.push_back(std::move(job));
	}

	// On a loader thread: find, download, check and decode, touching nothing shared. Once the
	// engine stops, a job not begun yet is dropped, and one under way drops its result: nothing
	// would take it, and a stop never waits for the jobs still queued.
	void run(zy::asset::Job& job) {
		auto& payload = job.payload;
		if (payload.filename.empty() || job.callback.empty() || zy::thread::stopping()) return;
		zy::asset::kinds::Store store;
		std::string path;
		if (job.kind == "cache") {
			path = zy::asset::detail::fetch(payload, zy::asset::detail::Mode::CACHE);
			if (!path.empty()) store = zy::asset::kinds::nothing();
		} else {
			path = zy::asset::detail::loadShared(payload, store);
		}
		if (zy::thread::stopping()) return;
		payload.failed = !store;
		if (store) payload.path = path;

		auto& q = jobQueue();
		std::lock_guard lock(q.mutex);
		q.finished.push_back({std::move(job), std::move(store)});
	}

	// On the main thread: the result goes where the request asks if its entity still exists,
	// then the requester hears of it.
	void deliver(Finished& done) {
		auto& payload = done.job.payload;
		if (payload.uid) payload.entity = zy::instantiator::find(payload.uid);
		if (done.store) done.store(payload);
		zy::hooks.call(done.job.callback, payload);
	}
}

void zy::asset::load(const std::string& callback, const Payload& payload) {
	enqueue(callback, "load", payload);
}

void zy::asset::cache(const std::string& callback, const Payload& payload) {
	enqueue(callback, "cache", payload);
}

void zy::asset::processQueue() {
	// Results are only ever handed over on the main thread, where their entities live.
	const bool main = zy::thread::isMain();
	std::vector<Job> taken;
	std::vector<Finished> finished;
	{
		auto& q = jobQueue();
		std::lock_guard lock(q.mutex);
		taken.swap(q.jobs);
		if (main) finished.swap(q.finished);
	}
	// Within the frame's share of hand-overs; the rest wait for the next frame, ahead of those
	// finished meanwhile.
	std::size_t given = 0;
	for (; given < finished.size() && zy::asset::handOver::allows(); ++given) {
		const zy::asset::handOver::Spending spending;
		deliver(finished[given]);
	}
	if (given < finished.size()) {
		auto& q = jobQueue();
		std::lock_guard lock(q.mutex);
		q.finished.insert(q.finished.begin(), std::make_move_iterator(finished.begin() + static_cast<std::ptrdiff_t>(given)),
			std::make_move_iterator(finished.end()));
	}
	if (taken.empty()) return;
	// Loads go to the loader threads, never to the workers that every frame waits for; one
	// hand-over per loader, and nobody waits for them.
	auto tasks = zy::thread::schedule(zy::thread::loaderThreadName, false);
	for (auto& job : taken) tasks.queue.emplace_back([job = std::move(job)]() mutable { run(job); });
	zy::thread::dispatch(tasks);
}

void zy::asset::terminate() {
	std::vector<Job> jobs;
	std::vector<Finished> finished;
	{
		auto& q = jobQueue();
		std::lock_guard lock(q.mutex);
		jobs.swap(q.jobs);
		finished.swap(q.finished);
	}
	// Dropped here, outside the lock: a store releases what it still holds (an open sound).
}
