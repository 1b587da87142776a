require "dialog_core"

local Left = 0
local Right = 1

function start()
	return docoroutine(function()
		dialog.create(2)
		play_voice("11020", "vo_pro_11020_009")
		say("", "", Left, "", "そしてミルアーデは、ひとりの従者を\n地上へと遣わした。\nいつか世界を救う者を、導くために。", "")
		dialog.destroy()
		scene.start()
	end)
end
