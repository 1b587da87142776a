require "dialog_core"

local Left = 0
local Right = 1

function start()
	return docoroutine(function()
		dialog.create(2)
		play_voice("11020", "vo_pro_11020_003")
		say("", "", Left, "", "門の向こうから、異形のものたちが\n群れをなしてあふれ出した。\n人々は彼らを、禍群(まがむら)と呼んだ。", "")
		play_voice("11020", "vo_pro_11020_004")
		say("", "", Left, "", "禍群は村を焼き、森を枯らし、\n国々を次々と呑み込んでいった。\n長く続いた平和の時代は、終わりを告げた。", "")
		dialog.destroy()
		scene.start()
	end)
end
