require "dialog_core"

local Left = 0
local Right = 1

		dialog.destroy()
		scene.()
	end)
end
