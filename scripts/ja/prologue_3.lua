require "dialog_core"

local Left = 0
local Right = 1

function start()
	return docoroutine(function()
		dialog.create(2)
		play_voice("11020", "vo_pro_11020_005")
		say("", "", Left, "", "世界を創りし神ミルアーデは、\n門を再び閉ざすべく、\n禍群とその神に立ち向かった。", "")
		play_voice("11020", "vo_pro_11020_006a")
		say("", "", Left, "", "だが、禍ツ界（まがつかい）の力を得た禍群は\n日に日に強大になり、\nついには神に並ぶほどの力を手にした。", "")
		play_voice("11020", "vo_pro_11020_007")
		say("", "", Left, "", "ぶつかり合う二つの力に、\n世界はゆがみ、大地はきしみ、空はその色を失った。", "")
		play_voice("11020", "vo_pro_11020_008")
		say("", "", Left, "", "神と禍群の争いは、\n果てしない膠着へと陥った。", "")
		dialog.destroy()
		scene.start()
	end)
end
