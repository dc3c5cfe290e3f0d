-- Runs once at start-up, in the global environment, after the modules and before the first
-- scene: what it defines here, every entity script can read.
io.print(string.format("Scripts ready: %s on %s", jit.version, os.arch()))

-- Entity scripts announce themselves through this hook; anyone may listen.
hooks.add("script:Started", function(payload)
	io.print(string.format("Script started for %s (uid %d)", payload.name, payload.uid))
end)

-- The start scene's GUI panel calls this when it is clicked: the label beside it counts the
-- clicks. The text is laid out anew when the label's queue runs, on the engine's own tick.
local clicks = 0
hooks.add("start:Panel.Clicked", function(payload)
	clicks = clicks + 1
	io.print(string.format("Clicked %s", payload.from))
	local label = entities.currentScene():findByName("Label")
	local text = string.format("Clicked ${#FFC040}%d${#FFFFFF} time%s", clicks, clicks == 1 and "" or "s")
	label:queueHook("gui:UpdateText.%UID%", { string = text }, 0)
end)
