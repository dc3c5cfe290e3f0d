/*
 * Works out what each binding of a pipeline's descriptor set should hold and writes it.
 * Pipeline::update reuses the kept writes while they hold; otherwise planWrites gathers buffers,
 * images and samplers into typed lists, one record per shader, and deals them out to the bindings
 * in layout order. The writes point into those lists, so the lists must not grow or move until the
 * set is written. An offset that breaks the device's alignment leaves the set as it was and queues
 * a retry on the main thread. A binding with too few resources marks the pipeline incomplete.
 */
#include <zy/ext/vulkan/pipeline.h>

#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <zy/ext/vulkan/descriptor_sources.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/rendermode.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/thread/thread.h>
#include <zy/utils/io/said.h>

namespace {
	namespace vk = ext::vulkan;
	using ImageList = zy::stl::vector<VkDescriptorImageInfo>;

	// Filling, padding and counting go through this one mapping, and sourceOf has to agree with
	// it. Shapes without a list of their own, such as 1-D, share imageUnknown.
	ImageList& imagesOfViewType(vk::pipeline::Infos& infos, std::uint32_t viewType) {
		switch (viewType) {
			case VK_IMAGE_VIEW_TYPE_2D: return infos.image2D;
			case VK_IMAGE_VIEW_TYPE_2D_ARRAY: return infos.image2DA;
			case VK_IMAGE_VIEW_TYPE_CUBE: return infos.imageCube;
			case VK_IMAGE_VIEW_TYPE_3D: return infos.image3D;
			default: return infos.imageUnknown;
		}
	}

	// What fills a missing image of that view type.
	const VkDescriptorImageInfo& emptyImageOf(std::uint32_t viewType) {
		// 2-D arrays and unknown shapes have no case here and get the plain 2-D texture.
		if (viewType == VK_IMAGE_VIEW_TYPE_CUBE) return vk::TextureCube::empty.descriptor;
		if (viewType == VK_IMAGE_VIEW_TYPE_3D) return vk::Texture3D::empty.descriptor;
		return vk::Texture2D::empty.descriptor;
	}

	// The list a binding reads and what it holds, as its shortfall is reported.
	struct Source {
		// Null means that the descriptor type has no list; the binding is then passed over without
		// a shortfall.
		const char* kind = nullptr;
		// When kind is set, exactly one of images and buffers is set too, and planShaderWrites
		// picks the write's pointer by which one it is.
		const ImageList* images = nullptr;
		const zy::stl::vector<VkDescriptorBufferInfo>* buffers = nullptr;
		// Points into the shader's Cursors, so moving it on is seen by the next binding that reads
		// the same list.
		std::size_t* cursor = nullptr;
	};

	// The next unread entry of each list. Bindings take entries by position, not by name: with 2-D
	// bindings of 1 and 3 descriptors, the first takes image 0 and the second images 1 to 3. Each
	// shader starts again at zero because it has its own lists.
	struct Cursors {
		std::size_t uniform = 0, storage = 0, accelerationStructure = 0, image2D = 0, image2DA = 0, imageCube = 0, image3D = 0, imageUnknown = 0,
			sampler = 0, input = 0;
	};

	void clearInfos(vk::pipeline::Infos& infos) {
		infos.uniform.clear();
		infos.storage.clear();
		infos.accelerationStructure.clear();
		infos.accelerationStructureInfos.clear();
		infos.image2D.clear();
		infos.image2DA.clear();
		infos.imageCube.clear();
		infos.image3D.clear();
		infos.imageUnknown.clear();
		infos.sampler.clear();
		infos.input.clear();
	}

	Source sourceOf(vk::pipeline::Infos& infos, Cursors& cursors, VkDescriptorType type, std::uint32_t viewType) {
		switch (type) {
			case VK_DESCRIPTOR_TYPE_SAMPLER: return {"samplers", &infos.sampler, nullptr, &cursors.sampler};
			case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
			case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
			case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
				switch (viewType) {
					case VK_IMAGE_VIEW_TYPE_2D: return {"2-D images", &infos.image2D, nullptr, &cursors.image2D};
					case VK_IMAGE_VIEW_TYPE_2D_ARRAY: return {"2-D array images", &infos.image2DA, nullptr, &cursors.image2DA};
					case VK_IMAGE_VIEW_TYPE_CUBE: return {"cube images", &infos.imageCube, nullptr, &cursors.imageCube};
					case VK_IMAGE_VIEW_TYPE_3D: return {"3-D images", &infos.image3D, nullptr, &cursors.image3D};
					default: return {"images", &infos.imageUnknown, nullptr, &cursors.imageUnknown};
				}
			case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER: return {"uniform buffers", nullptr, &infos.uniform, &cursors.uniform};
			case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER: return {"storage buffers", nullptr, &infos.storage, &cursors.storage};
			case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT: return {"input attachments", &infos.input, nullptr, &cursors.input};
			case VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR:
				return {"acceleration structures", nullptr, &infos.accelerationStructure,
					&cursors.accelerationStructure};
			default: return {};
		}
	}

	// Looks the shape up by binding number. A binding that reflection did not record as a texture
	// counts as 2-D, which does no harm to buffers and samplers, as sourceOf ignores the shape for
	// them.
	std::uint32_t reflectedViewType(const vk::Shader& shader, std::uint32_t binding) {
		const auto& textures = shader.metadata.definitions.textures;
		auto found = textures.find(binding);
		return found == textures.end() ? static_cast<std::uint32_t>(VK_IMAGE_VIEW_TYPE_2D) : found->second.type;
	}

	// The usage bits choose the list. A buffer with both bits goes into both lists and takes a
	// place in each; one with neither is left out.
	void addBuffer(vk::pipeline::Infos& infos, const vk::Buffer& buffer) {
		if (buffer.usage & VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT) infos.uniform.push_back(buffer.descriptor);
		if (buffer.usage & VK_BUFFER_USAGE_STORAGE_BUFFER_BIT) infos.storage.push_back(buffer.descriptor);
	}

	// A view of a render mode's attachment, whole or one layer, with a shared sampler of the filter.
	vk::Texture attachmentTexture(const vk::RenderTarget::Attachment& attachment, std::optional<std::int32_t> layer, std::uint32_t layers, VkFilter filter) {
		vk::Texture texture;
		texture.aliased = true;
		texture.image = attachment.image;
		texture.format = attachment.descriptor.format;
		texture.imageLayout = attachment.descriptor.layout;
		// Zero mips counts as one, so the index below still steps from layer to layer.
		const std::uint32_t mips = attachment.descriptor.mips ? attachment.descriptor.mips : 1;
		// Views are indexed layer by layer with the mips of a layer together, so layer 2 of an
		// attachment with 4 mips starts at view 8. A layer past the end falls back to the whole
		// view.
		if (layer && static_cast<std::size_t>(*layer) * mips < attachment.views.size()) {
			texture.view = attachment.views[static_cast<std::size_t>(*layer) * mips];
			texture.viewType = VK_IMAGE_VIEW_TYPE_2D;
		} else {
			texture.view = attachment.view;
			// The view type also decides which list the image joins, so a whole attachment with
			// several layers serves 2-D array bindings, not 2-D ones.
			texture.viewType = layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
		}
		vk::Sampler::Descriptor sampler;
		sampler.minFilter = sampler.magFilter = filter;
		// Nearest sampling blends no mip levels either: depth formats may not filter at all.
		if (filter == VK_FILTER_NEAREST) sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
		sampler.anisotropyEnable = false;
		vk::texture::enforceFilterFromFormat(sampler, texture.format);
		texture.sampler = vk::Sampler::retrieve(sampler);
		// The descriptor is a copy of the three handles, so it has to be made after the sampler,
		// view and layout are settled.
		texture.descriptor = {texture.sampler.sampler, texture.view, texture.imageLayout};
		return texture;
	}

	// Returns a pointer into the graphic's own list, good only while that list is left alone. A
	// first entry without a handle counts as not built.
	const vk::AccelerationStructure* builtTopLevel(const vk::Graphic& graphic) {
		const auto& top = graphic.accelerationStructures.top;
		return !top.empty() && top.front().handle ? &top.front() : nullptr;
	}

	// The top-level structure a graphic's ray queries see: its own, else that of the ray-tracing
	// compute mode's blitter, else that of the unnamed mode's blitter.
	const vk::AccelerationStructure* topLevelFor(const vk::Graphic& graphic) {
		if (const auto* own = builtTopLevel(graphic)) return own;
		static const std::string rayTracingMode = "Compute:RT";
		vk::RenderMode* mode = vk::hasRenderMode(rayTracingMode) ? vk::getRenderMode(rayTracingMode) : vk::getRenderMode("", true);
		return mode ? builtTopLevel(mode->getBlitter()) : nullptr;
	}

	bool readsAccelerationStructures(const vk::Shader& shader) {
		for (const auto& binding : shader.descriptorSetLayoutBindings)
			if (binding.descriptorType == VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR) return true;
		return false;
	}

	// The order of the pushes here is the contract with the shader's bindings, since
	// planShaderWrites deals the lists out by position. Buffers come from aliases, then the
	// shader, the pipeline and the graphic; images from attachment aliases, then the shader's and
	// the material's textures. Adding or moving a source shifts whatever follows it in the same
	// list.
	void fillInfos(vk::pipeline::Infos& infos, const vk::Shader& shader, const vk::Pipeline& pipeline, const vk::Graphic& graphic,
		const vk::GraphicDescriptor& descriptor, const vk::RenderMode* mode) {
		for (const auto& alias : shader.metadata.buffers) {
			const std::string name = vk::pipeline::parseAliasName(alias.name).name;
			// A mode named by the alias comes before the one being drawn.
			const vk::RenderMode* searched = alias.renderMode ? alias.renderMode : mode;
			if (searched && searched->hasBuffer(name)) {
				const auto index = searched->getBufferIndex(name);
				// A buffer the mode lists but has not created adds nothing. The alias's own buffer
				// stands in only when the mode does not know the name or there is no mode.
				if (index >= searched->buffers.size() || !searched->buffers[index].buffer) continue;
				addBuffer(infos, searched->buffers[index]);
			} else {
				addBuffer(infos, alias.buffer);
			}
		}
		for (const auto& buffer : shader.buffers) addBuffer(infos, buffer);
		for (const auto& buffer : pipeline.buffers) addBuffer(infos, buffer);
		for (const auto& buffer : graphic.buffers) addBuffer(infos, buffer);

		if (mode) {
			const auto& target = mode->getRenderTarget();
			// A subpass the target does not have leaves the input list empty, and input attachment
			// bindings then end as shortfalls.
			if (descriptor.subpass < target.passes.size()) {
				const auto& pass = target.passes[descriptor.subpass];
				for (const auto& reference : pass.inputs) {
					// A reference outside the attachments keeps this null view but is still
					// pushed, so later inputs keep their places; patchImages fills it in.
					VkImageView view = VK_NULL_HANDLE;
					if (reference.attachment < target.attachments.size()) {
						const auto& attachment = target.attachments[reference.attachment];
						const std::size_t mips = attachment.descriptor.mips ? attachment.descriptor.mips : 1;
						// The first mip of the layer this pass draws: layer 1 with 3 mips is view
						// 3. Past the end, the attachment's whole view is used.
						const std::size_t at = static_cast<std::size_t>(pass.layer) * mips;
						view = at < attachment.views.size() ? attachment.views[at] : attachment.view;
					}
					infos.input.push_back({VK_NULL_HANDLE, view, vk::Texture::remapRenderpassLayout(reference.layout)});
				}
			}
		}

		for (const auto& alias : shader.metadata.attachments) {
			// Starts from the empty texture so that an alias whose attachment is not found still
			// takes its place in the 2-D list.
			vk::Texture texture = vk::Texture2D::empty.alias();
			texture.sampler.descriptor.minFilter = texture.sampler.descriptor.magFilter = alias.filter;
			const auto parsed = vk::pipeline::parseAliasName(alias.name);
			const vk::RenderMode* searched = alias.renderMode ? alias.renderMode : mode;
			if (searched && searched->hasAttachment(parsed.name)) {
				const auto index = searched->getAttachmentIndex(parsed.name);
				const auto& target = searched->getRenderTarget();
				if (index < target.attachments.size() && target.attachments[index].view)
					texture = attachmentTexture(target.attachments[index], parsed.index, target.views, alias.filter);
			}
			// A layout given by the alias wins; otherwise the one the image has in the render pass
			// is turned into one for reading.
			const VkImageLayout layout = alias.layout != VK_IMAGE_LAYOUT_UNDEFINED ? alias.layout : vk::Texture::remapRenderpassLayout(texture.imageLayout);
			texture.imageLayout = layout;
			// The descriptor holds its own copy of the layout, and it is the descriptor that gets
			// pushed.
			texture.descriptor.imageLayout = layout;
			imagesOfViewType(infos, texture.viewType).push_back(texture.descriptor);
		}
		for (const auto& texture : shader.textures) imagesOfViewType(infos, texture.viewType).push_back(texture.descriptor);
		for (const auto& texture : graphic.material.textures) imagesOfViewType(infos, texture.viewType).push_back(texture.descriptor);
		for (const auto& sampler : graphic.material.samplers) infos.sampler.push_back(sampler.descriptor.info);

		// The write reads the handle through its extension record; the handle stays in its graphic
		// for the whole update. Looked up only for shaders that trace.
		if (readsAccelerationStructures(shader))
			if (const auto* top = topLevelFor(graphic)) {
				// This list and accelerationStructureInfos grow together, because one cursor
				// indexes both in planShaderWrites. With no structure found both stay empty and
				// the binding becomes a shortfall.
				infos.accelerationStructure.push_back(top->buffer.descriptor);
				auto info = vk::structure<VkWriteDescriptorSetAccelerationStructureKHR>(
					VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR);
				info.accelerationStructureCount = 1;
				// Points at the handle where it lives rather than at a copy, so the owning graphic
				// must keep it in place until the set is written.
				info.pAccelerationStructures = &top->handle;
				infos.accelerationStructureInfos.push_back(info);
			}

		// Missing images are the empty textures of the binding's shape.
		std::size_t counts[5] = {};
		// The last entry stands for all other shapes: 1-D has no case in imagesOfViewType, so it
		// leads to imageUnknown.
		const std::uint32_t viewTypes[5] = {VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D_ARRAY, VK_IMAGE_VIEW_TYPE_CUBE, VK_IMAGE_VIEW_TYPE_3D,
			VK_IMAGE_VIEW_TYPE_1D};
		for (const auto& binding : shader.descriptorSetLayoutBindings) {
			if (binding.descriptorType != VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER && binding.descriptorType != VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE &&
				binding.descriptorType != VK_DESCRIPTOR_TYPE_STORAGE_IMAGE)
				continue;
			const auto type = reflectedViewType(shader, binding.binding);
			std::size_t slot = 4;
			for (std::size_t i = 0; i < 4; ++i)
				if (viewTypes[i] == type) slot = i;
			counts[slot] += binding.descriptorCount;
		}
		// Tops each list up to its count. 2-D bindings of 1 and 4 descriptors want 5 images, so a
		// list of 3 gets 2 fillers. Fillers go at the end, leaving real images at their positions,
		// and after this image bindings do not run short; buffers, samplers and inputs still can.
		for (std::size_t i = 0; i < 5; ++i) {
			auto& list = imagesOfViewType(infos, viewTypes[i]);
			const auto& filler = emptyImageOf(viewTypes[i]);
			while (list.size() < counts[i]) list.push_back(filler);
		}
	}

	// Turns each binding into one write whose pointer leads into the shader's lists. They must be
	// complete before this runs, since a later push could move them and leave the pointers
	// dangling.
	void planShaderWrites(vk::pipeline::Writes& out, vk::pipeline::Infos& infos, const vk::Shader& shader, VkDescriptorSet set) {
		Cursors cursors;
		for (const auto& binding : shader.descriptorSetLayoutBindings) {
			// A runtime array whose count was never set has nothing to write.
			if (binding.descriptorCount == 0) continue;
			const Source source = sourceOf(infos, cursors, binding.descriptorType, reflectedViewType(shader, binding.binding));
			if (!source.kind) continue;
			const std::size_t size = source.images ? source.images->size() : source.buffers->size();
			// A binding gets all its descriptors or none. One that does not fit leaves the cursor
			// where it is, so a smaller binding after it may still be served.
			if (*source.cursor + binding.descriptorCount > size) {
				// With 5 entries, a cursor at 3 and 4 descriptors wanted, the text says it finds
				// 2. The min keeps the unsigned subtraction from wrapping.
				out.shortfalls.push_back(fmt::format("{} binding {} takes {} {} and finds {}", shader.filename, binding.binding, binding.descriptorCount,
					source.kind, size - std::min(size, *source.cursor)));
				continue;
			}
			auto write = vk::structure<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
			write.dstSet = set;
			write.dstBinding = binding.binding;
			write.dstArrayElement = 0;
			write.descriptorCount = binding.descriptorCount;
			write.descriptorType = binding.descriptorType;
			if (source.images) write.pImageInfo = source.images->data() + *source.cursor;
			else write.pBufferInfo = source.buffers->data() + *source.cursor;
			// Vulkan takes the structure from the pNext record and ignores the buffer pointer for
			// this type; the buffer list serves here to count what is available.
			if (binding.descriptorType == VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR)
				write.pNext = infos.accelerationStructureInfos.data() + *source.cursor;
			*source.cursor += binding.descriptorCount;
			out.writes.push_back(write);
		}
	}

	bool isImageWrite(VkDescriptorType type) {
		return type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER || type == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE || type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE ||
			type == VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT;
	}

	// Entries without a view or layout become the empty texture of the binding's shape; samplers
	// that are missing become the empty texture's.
	void patchImages(vk::pipeline::Writes& out, const zy::stl::vector<vk::Shader>& shaders, const std::string& pipelineName) {
		for (auto& write : out.writes) {
			if (!write.pImageInfo) continue;
			auto* infos = const_cast<VkDescriptorImageInfo*>(write.pImageInfo);
			if (isImageWrite(write.descriptorType)) {
				// The first of the pipeline's shaders to record this binding as a texture decides
				// its shape; with none, it is 2-D.
				std::optional<std::uint32_t> reflected;
				vk::pipeline::forEachShader(shaders, pipelineName, [&](const vk::Shader& shader) {
					if (reflected) return;
					auto found = shader.metadata.definitions.textures.find(write.dstBinding);
					if (found != shader.metadata.definitions.textures.end()) reflected = found->second.type;
				});
				const std::uint32_t viewType = reflected.value_or(VK_IMAGE_VIEW_TYPE_2D);
				for (std::uint32_t i = 0; i < write.descriptorCount; ++i)
					if (!infos[i].imageView || infos[i].imageLayout == VK_IMAGE_LAYOUT_UNDEFINED) infos[i] = emptyImageOf(viewType);
			}
			// Runs after the image repair, which replaces whole entries and so may already have
			// brought a sampler along. Plain sampler bindings skip that repair, as they have no
			// view to check.
			if (write.descriptorType == VK_DESCRIPTOR_TYPE_SAMPLER || write.descriptorType == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER)
				for (std::uint32_t i = 0; i < write.descriptorCount; ++i)
					if (!infos[i].sampler) infos[i].sampler = vk::Texture2D::empty.sampler.sampler;
		}
	}

	// Each buffer against its own type's alignment.
	std::optional<std::string> misalignment(const vk::pipeline::Writes& out, const VkPhysicalDeviceLimits& limits) {
		for (const auto& write : out.writes) {
			if (!write.pBufferInfo) continue;
			VkDeviceSize alignment = 0;
			if (write.descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER) alignment = limits.minUniformBufferOffsetAlignment;
			else if (write.descriptorType == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER) alignment = limits.minStorageBufferOffsetAlignment;
			// Covers types with no limit here, such as acceleration structures, and keeps a zero
			// alignment out of the modulo below.
			if (alignment <= 1) continue;
			for (std::uint32_t i = 0; i < write.descriptorCount; ++i)
				if (write.pBufferInfo[i].offset % alignment)
					return fmt::format("binding {} has a buffer at offset {}, not a multiple of {}", write.dstBinding, write.pBufferInfo[i].offset, alignment);
		}
		return std::nullopt;
	}

	// Descriptor writes waiting for a buffer offset to fit, by graphic id and descriptor hash.
	// "Main" runs them once per pass: a retry that fails again waits for the next pass instead of
	// spinning inside this one.
	struct PendingRetries {
		// Guards both members below.
		std::mutex mutex;
		// Ids and hashes instead of pointers, as the graphic may be gone by the time its turn
		// comes.
		std::vector<std::pair<std::uint64_t, std::uint64_t>> items;
		// The uid of the thread that runRetries was added to, empty before the first retry. A main
		// thread with another uid gets it added anew.
		std::optional<std::uint32_t> registeredWith;
	};
	PendingRetries& pendingRetries() {
		static PendingRetries pending;
		return pending;
	}

	void runRetries() {
		std::vector<std::pair<std::uint64_t, std::uint64_t>> due;
		{
			auto& pending = pendingRetries();
			std::lock_guard guard(pending.mutex);
			// Takes the whole list and lets go of the mutex before any update runs: an update that
			// fails again calls queueRetry, which locks the same mutex and would deadlock. What it
			// queues lands in the emptied list, for the next pass.
			due.swap(pending.items);
		}
		// Found again by id and key: a graphic destroyed or moved meanwhile is never touched.
		for (const auto& [id, key] : due) {
			vk::Graphic* live = vk::Graphic::find(id);
			if (!live) continue;
			auto found = live->pipelines.find(key);
			if (found == live->pipelines.end()) continue;
			// Cleared before the update, or queueRetry would take the pipeline as still waiting
			// and drop the new retry.
			found->second.retryQueued = false;
			found->second.update(*live);
		}
	}

	// A graphic whose set would be bound with a binding unwritten is not drawn with that pipeline:
	// said once for the graphic, however many of its pipelines and updates find the same.
	void reportShortfalls(const vk::Pipeline& pipeline, const vk::Graphic& graphic) {
		static zy::io::SaidOnce reported;
		if (!reported.first(std::to_string(graphic.id()))) return;
		const auto& shortfalls = pipeline.writes.shortfalls;
		const std::string which = pipeline.pipelineName.empty() ? std::string("its main pipeline") : fmt::format("its pipeline `{}`", pipeline.pipelineName);
		const std::string more = shortfalls.size() > 1 ? fmt::format(", and {} more bindings", shortfalls.size() - 1) : std::string();
		ZY_LOG_ERROR("A graphic is not drawn: {} lacks what its shaders bind ({}{})", which, shortfalls.front(), more);
	}

	void queueRetry(vk::Pipeline& pipeline, const vk::Graphic& graphic) {
		// At most one entry waits for a pipeline, however often it is updated before the next
		// pass.
		if (pipeline.retryQueued) return;
		pipeline.retryQueued = true;
		auto& main = zy::thread::get(zy::thread::mainThreadName);
		auto& pending = pendingRetries();
		bool enlist = false;
		{
			std::lock_guard guard(pending.mutex);
			// runRetries looks the pipeline up by this hash, so it has to equal the key the
			// graphic stores the pipeline under. Update has already copied the current descriptor
			// in.
			pending.items.emplace_back(graphic.id(), pipeline.descriptor.hash());
			enlist = pending.registeredWith != main.uid;
			pending.registeredWith = main.uid;
		}
		// Called after the mutex is released, so the two locks are not nested here.
		if (enlist) zy::thread::add(main, runRetries);
	}
}

// Fills out from scratch without touching the Vulkan set. The result is fit to write only when
// misaligned is empty; shortfalls may remain beside good writes.
void ext::vulkan::pipeline::planWrites(Writes& out, const Pipeline& pipeline, const Graphic& graphic, const GraphicDescriptor& descriptor,
	const RenderMode* mode) {
	const auto& shaders = graphic.material.shaders;
	std::size_t count = 0;
	forEachShader(shaders, pipeline.pipelineName, [&](const Shader&) { ++count; });
	// The writes point into the lists, so every record is in place before the first is filled.
	// Lists are emptied rather than freed: a repeated update reuses their room.
	if (out.infos.size() < count) out.infos.resize(count);
	// Clears every record, also those beyond this count left from a plan with more shaders.
	for (auto& infos : out.infos) clearInfos(infos);
	out.writes.clear();
	out.shortfalls.clear();
	out.misaligned.reset();
	// Stays zero after a misaligned plan, because update then returns before it reaches
	// keepWrites.
	out.sources.epoch = 0;
	std::size_t next = 0;
	forEachShader(shaders, pipeline.pipelineName, [&](const Shader& shader) {
		// Counts the same shaders in the same walk as above, so next stays within the records.
		auto& infos = out.infos[next++];
		fillInfos(infos, shader, pipeline, graphic, descriptor, mode);
		planShaderWrites(out, infos, shader, pipeline.descriptorSet);
	});
	const Device* device = pipeline.device ? pipeline.device : &ext::vulkan::device;
	out.misaligned = misalignment(out, device->properties.limits);
	// A misaligned plan is not written, so its images are left unpatched.
	if (!out.misaligned) patchImages(out, shaders, pipeline.pipelineName);
}

void ext::vulkan::Pipeline::update(const Graphic& graphic) { update(graphic, descriptor); }

void ext::vulkan::Pipeline::update(const Graphic& graphic, const GraphicDescriptor& descriptor) {
	// Without a set or a device there is nothing to write to, and the state flags stay as they
	// are.
	if (!descriptorSet || !device) return;
	// The overload above passes the member itself, which needs no copy.
	if (&descriptor != &this->descriptor) this->descriptor = descriptor;
	RenderMode* mode = getRenderMode(descriptor.renderMode, modeFound);

	if (!pipeline::keptWritesHold(writes, *this, graphic, descriptor, mode)) {
		// Taken before planning: a change while it reads counts as one after it.
		const std::uint64_t epoch = descriptorSources::current();
		pipeline::planWrites(writes, *this, graphic, descriptor, mode);
		if (writes.misaligned) {
			// Warned about once per run of failures: the flag is set here and cleared when an
			// update gets past this point, so retries on each pass do not repeat the message.
			if (!misalignmentReported)
				ZY_LOG_WARNING("Pipeline `{}`: {}; its descriptor set is kept and written again once the offset fits", pipelineName, *writes.misaligned);
			misalignmentReported = true;
			queueRetry(*this, graphic);
			// Leaves complete and updated as the last successful update set them.
			return;
		}
		pipeline::keepWrites(writes, *this, graphic, descriptor, mode, epoch);
	}
	misalignmentReported = false;
	// The bindings that could be planned are written even when others fall short.
	complete = writes.shortfalls.empty();
	if (!complete) reportShortfalls(*this, graphic);

	const auto count = static_cast<std::uint32_t>(writes.writes.size());
	// On the first write no command buffer has used the set through this pipeline's update yet,
	// and without a mode there is no work to wait for, so the write goes straight out.
	if (!updated || !mode) {
		vkUpdateDescriptorSets(device->logicalDevice, count, writes.writes.data(), 0, nullptr);
	} else {
		// The set may be in use: wait for the mode's work when some is still running, keep its
		// recording thread out, and have every command buffer that saw the old contents recorded
		// again.
		if (mode->hasWorkInFlight()) mode->synchronize(UINT64_MAX);
		auto lock = mode->tryGuardMutex();
		mode->rebuild = true;
		vkUpdateDescriptorSets(device->logicalDevice, count, writes.writes.data(), 0, nullptr);
	}
	updated = true;
}
