require "dialog_core"

local Left = 0
local Right = 1

function start()
	return docoroutine(function()
		dialog.create(2)
		play_voice("11020", "vo_pro_11020_001")
		say("", "", Left, "", "その日、世界に災厄が訪れた。", "")
		play_voice("11020", "vo_pro_11020_002")
		say("", "", Left, "", "空が裂け、禍々しい門がひらいたのだ。\n異界へと通じる門、禍ツ門(まがつもん)が。", "")
		dialog.destroy()
		scene.start()
	end)
end
