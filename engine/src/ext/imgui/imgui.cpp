// The debug GUI: set up on the first tick at which a "Gui" layer exists, one GUI frame per engine
// tick drawn inside that layer, and its one window, the console.
#include <zy/ext/imgui/imgui.h>

#include <algorithm>
#include <array>
#include <climits>
#include <mutex>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <zy/engine/object/entity.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/rendermode.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/output_lock.h>

#include "console_window.h"
#include "context.h"
#include "input.h"
#include "renderer.h"

namespace {
	namespace vk = ext::vulkan;

	bool initialized = false;
	VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
	ext::imgui::ConsoleWindow console;

	vk::RenderMode* guiLayer() {
		if (!vk::hasRenderMode("Gui", true)) return nullptr;
		vk::RenderMode* mode = vk::getRenderMode("Gui", true);
		return mode && mode->getName() == "Gui" ? mode : nullptr;
	}

	// Replaces the input line with a history entry; an index outside the history leaves it.
	void showEntry(ImGuiInputTextCallbackData* data, std::int32_t position) {
		const auto& history = zy::console::history;
		if (position < 0 || static_cast<std::size_t>(position) >= history.size()) return;
		data->DeleteChars(0, data->BufTextLen);
		data->InsertChars(0, history[static_cast<std::size_t>(position)].c_str());
	}

	bool separatesWords(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }
}

// The console window.

std::string ext::imgui::droppedNote(std::uint64_t dropped) {
	return fmt::format("({} older line{} dropped)", dropped, dropped == 1 ? "" : "s");
}

void ext::imgui::LogView::refresh() {
	std::lock_guard lock(zy::io::outputMutex());
	const auto& log = zy::console::log;
	const std::uint64_t cleared = zy::console::clears();
	const std::uint64_t dropped = zy::console::dropped();
	const std::uint64_t end = dropped + log.size();
	// Emptied, or replaced by a shorter list: read anew.
	if (cleared != clears || first + copy.size() > end) {
		clears = cleared;
		copy.clear();
		first = 0;
		passing.clear();
		filtered = 0;
	}
	// What the list dropped goes here too (all of the copy when the list dropped more than that).
	const std::uint64_t gone = std::min<std::uint64_t>(dropped > first ? dropped - first : 0, copy.size());
	copy.erase(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(gone));
	first = std::max(first, dropped);
	while (!passing.empty() && passing.front() < first) passing.pop_front();
	filtered = std::max(filtered, first);
	const auto known = static_cast<std::ptrdiff_t>(first + copy.size() - dropped);
	copy.insert(copy.end(), log.begin() + known, log.end());
	note = dropped ? droppedNote(dropped) : std::string();
}

void ext::imgui::LogView::filter(const ImGuiTextFilter& filter, bool changed) {
	filtering = filter.IsActive();
	if (changed || !filtering) {
		passing.clear();
		filtered = first;
	}
	if (!filtering) return;
	for (; filtered < first + copy.size(); ++filtered) {
		const std::string& line = copy[static_cast<std::size_t>(filtered - first)];
		if (filter.PassFilter(line.data(), line.data() + line.size())) passing.push_back(filtered);
	}
}

ext::imgui::LineKind ext::imgui::lineKind(const std::string& line) {
	// The log's error lines begin "[ERROR]"; a command's echo "> ".
	if (line.starts_with("[ERROR]")) return LineKind::error;
	if (line.starts_with("> ")) return LineKind::command;
	return LineKind::plain;
}

ImVec4 ext::imgui::lineColor(LineKind kind) {
	switch (kind) {
	case LineKind::error: return ImVec4(1.0f, 0.4f, 0.4f, 1.0f);
	case LineKind::command: return ImVec4(1.0f, 0.8f, 0.6f, 1.0f);
	default: return ImGui::GetStyleColorVec4(ImGuiCol_Text);
	}
}

ext::imgui::Placement ext::imgui::fitted(const Placement& placement, const ImVec2& area) {
	if (!(area.x > 0 && area.y > 0)) return placement;
	const auto axis = [](float position, float size, float extent) {
		size = std::min(size, extent);
		return std::pair{std::clamp(position, 0.0f, extent - size), size};
	};
	const auto [x, width] = axis(placement.position.x, placement.size.x, area.x);
	const auto [y, height] = axis(placement.position.y, placement.size.y, area.y);
	return {ImVec2(x, y), ImVec2(width, height)};
}

void ext::imgui::ConsoleWindow::place(std::uint32_t width) {
	// A render area narrower than the window keeps it at the left edge.
	position[0] = width > size[0] ? width - size[0] : 0;
}

bool ext::imgui::ConsoleWindow::show(const zy::Entity* menu) {
	if (!menu) {
		menuUid = 0;
		return false;
	}
	// Typing goes to the input line as soon as the menu opens, without a click.
	if (menu->getUid() != menuUid) {
		open = true;
		focusInput = true;
		ImGui::SetNextWindowFocus();
	}
	menuUid = menu->getUid();
	if (!open) return false;
	draw();
	return !open;
}

void ext::imgui::ConsoleWindow::draw() {
	// Where it was last (moved or resized by hand, perhaps), or on first use its given place: set
	// again only when that no longer fits the render area, which may have shrunk since.
	const ImGuiWindow* window = ImGui::FindWindowByName("Console");
	const Placement was = window ? Placement{window->Pos, window->SizeFull}
								 : Placement{ImVec2(static_cast<float>(position[0]), static_cast<float>(position[1])),
									   ImVec2(static_cast<float>(size[0]), static_cast<float>(size[1]))};
	const Placement fit = fitted(was, ImGui::GetIO().DisplaySize);
	const bool moved = fit.position.x != was.position.x || fit.position.y != was.position.y || fit.size.x != was.size.x || fit.size.y != was.size.y;
	const ImGuiCond when = window && moved ? ImGuiCond_Always : ImGuiCond_FirstUseEver;
	ImGui::SetNextWindowSize(fit.size, when);
	ImGui::SetNextWindowPos(fit.position, when, ImVec2(0, 0));
	if (!ImGui::Begin("Console", &open)) {
		ImGui::End();
		return;
	}
	if (ImGui::BeginPopupContextItem()) {
		if (ImGui::MenuItem("Close Console")) open = false;
		ImGui::EndPopup();
	}

	if (ImGui::SmallButton("Clear")) zy::console::clear();
	ImGui::SameLine();
	const bool copy = ImGui::SmallButton("Copy");

	ImGui::Separator();
	if (ImGui::BeginPopup("Options")) {
		ImGui::Checkbox("Auto-scroll", &autoScroll);
		ImGui::EndPopup();
	}
	if (ImGui::Button("Options")) ImGui::OpenPopup("Options");
	ImGui::SameLine();
	const bool filterChanged = filter.Draw("Filter (\"incl,-excl\") (\"error\")", 180);

	ImGui::Separator();
	const float footer = ImGui::GetStyle().ItemSpacing.y + ImGui::GetFrameHeightWithSpacing();
	ImGui::BeginChild("ScrollingRegion", ImVec2(0, -footer), false, ImGuiWindowFlags_HorizontalScrollbar);
	if (ImGui::BeginPopupContextWindow()) {
		if (ImGui::Selectable("Clear")) zy::console::clear();
		ImGui::EndPopup();
	}
	view.refresh();
	view.filter(filter, filterChanged);
	drawLines(copy);
	if (scrollToBottom || (autoScroll && ImGui::GetScrollY() >= ImGui::GetScrollMaxY())) ImGui::SetScrollHereY(1.0f);
	scrollToBottom = false;
	ImGui::EndChild();
	ImGui::Separator();

	bool reclaimFocus = false;
	const ImGuiInputTextFlags flags =
		ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCompletion | ImGuiInputTextFlags_CallbackHistory;
	// Asked once: the line takes the keyboard on the next frame (what is typed meanwhile waits for
	// it), and a click elsewhere may take it away again.
	if (focusInput) {
		ImGui::SetKeyboardFocusHere();
		input::holdTyping();
	}
	focusInput = false;
	if (ImGui::InputText("Input", &input, flags, &TextEditCallbackStub, this)) {
		const std::string line = input;
		input.clear();
		historyPosition = -1;
		scrollToBottom = true;
		zy::console::execute(line);
		reclaimFocus = true;
	}
	ImGui::SetItemDefaultFocus();
	// Enter gave the keyboard up: the line takes it back as on opening, and what is typed
	// meanwhile waits for it instead of going to a line that takes none.
	if (reclaimFocus) {
		ImGui::SetKeyboardFocusHere(-1);
		input::holdTyping();
	}
	ImGui::End();
}

void ext::imgui::ConsoleWindow::drawLines(bool copy) {
	ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 1));
	// Only the lines in view are drawn; a copy takes every line that passes the filter.
	if (copy) {
		std::string text;
		for (std::size_t i = 0; i < view.shown(); ++i) {
			text += view.line(i);
			text += '\n';
		}
		ImGui::SetClipboardText(text.c_str());
	}
	ImGuiListClipper clipper;
	clipper.Begin(static_cast<int>(std::min<std::size_t>(view.shown(), INT_MAX)));
	while (clipper.Step()) {
		for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
			const std::string& line = view.line(static_cast<std::size_t>(i));
			const LineKind kind = lineKind(line);
			if (kind != LineKind::plain) ImGui::PushStyleColor(ImGuiCol_Text, lineColor(kind));
			ImGui::TextUnformatted(line.data(), line.data() + line.size());
			if (kind != LineKind::plain) ImGui::PopStyleColor();
		}
	}
	ImGui::PopStyleVar();
}

int ext::imgui::ConsoleWindow::TextEditCallbackStub(ImGuiInputTextCallbackData* data) {
	return static_cast<ConsoleWindow*>(data->UserData)->TextEditCallback(data);
}

int ext::imgui::ConsoleWindow::TextEditCallback(ImGuiInputTextCallbackData* data) {
	if (data->EventFlag == ImGuiInputTextFlags_CallbackCompletion) {
		const char* end = data->Buf + data->CursorPos;
		const char* start = end;
		while (start > data->Buf && !separatesWords(start[-1])) --start;
		const std::string word(start, end);
		std::vector<std::string> candidates;
		for (const auto& [name, command] : zy::console::commands)
			if (name.compare(0, word.size(), word) == 0) candidates.push_back(name);
		// Nothing failed: said in the console's list alone, not logged.
		if (candidates.empty()) {
			zy::console::print(fmt::format("No match for `{}`", word));
		} else if (candidates.size() == 1) {
			data->DeleteChars(static_cast<int>(start - data->Buf), static_cast<int>(end - start));
			data->InsertChars(data->CursorPos, (candidates.front() + " ").c_str());
		}
	} else if (data->EventFlag == ImGuiInputTextFlags_CallbackHistory) {
		const auto count = static_cast<std::int32_t>(zy::console::history.size());
		if (data->EventKey == ImGuiKey_UpArrow) {
			if (historyPosition == -1) historyPosition = count - 1;
			else if (historyPosition > 0) --historyPosition;
			showEntry(data, historyPosition);
		} else if (data->EventKey == ImGuiKey_DownArrow && historyPosition != -1) {
			if (++historyPosition >= count) {
				historyPosition = -1;
				data->DeleteChars(0, data->BufTextLen);
			} else {
				showEntry(data, historyPosition);
			}
		}
	}
	return 0;
}

// Set-up, frames and shutdown.

namespace ext::imgui {
	void initialize() {
		vk::RenderMode* layer = guiLayer();
		// Nothing to draw into (no layer yet, or no renderer at all): the next tick asks again.
		if (!layer || vk::device.logicalDevice == VK_NULL_HANDLE || layer->getRenderTarget().renderPass == VK_NULL_HANDLE) return;
		context::create(console);

		constexpr std::uint32_t perType = 1000;
		std::array<VkDescriptorPoolSize, 11> sizes{};
		for (std::uint32_t type = 0; type < sizes.size(); ++type) sizes[type] = {static_cast<VkDescriptorType>(type), perType};
		VkDescriptorPoolCreateInfo info = vk::structure<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
		info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
		info.maxSets = perType * static_cast<std::uint32_t>(sizes.size());
		info.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
		info.pPoolSizes = sizes.data();
		ZY_VK_CHECK(vkCreateDescriptorPool(vk::device.logicalDevice, &info, nullptr, &descriptorPool));

		renderer::start(*layer, descriptorPool);
		initialized = true;
	}
}

void ext::imgui::tick() {
	if (!initialized) initialize();
	if (!initialized) return;
	renderer::follow();
	// The draw data changes every frame: the layer records again on the renderer's next tick.
	if (vk::RenderMode* layer = guiLayer()) layer->rerecord = true;
	context::frame(console);
	renderer::keep(*ImGui::GetDrawData());
}

void ext::imgui::terminate() {
	if (!initialized) return;
	renderer::stop();
	// Only now that the back end has let go of its descriptor set.
	vkDestroyDescriptorPool(vk::device.logicalDevice, descriptorPool, nullptr);
	descriptorPool = VK_NULL_HANDLE;
	context::destroy();
	initialized = false;
}
