-- An entry whose script shows one line after another for ever. It requires no runtime: the verbs
-- are whichever the state has, dialog_core's or the plain Lua ones.
function endless() return docoroutine(function()
  dialog.create(1)
  while true do say("名前", "hero11070", 0, "", "一行目\n二行目", "4") end
end) end
