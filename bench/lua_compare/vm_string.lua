-- A string built by appending a short string in a loop, then its length.
local appends = 25000
dofile((arg[0]:match("^(.*/)") or "") .. "vm_harness.lua")(function()
  local s = ""
  for _ = 1, appends do s = s .. "ab" end
  return #s
end)
