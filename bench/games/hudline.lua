-- String building of a HUD line each frame: the player's name, level, health, gold and the play
-- time as mm:ss (two-digit fields padded by a helper) joined from an object's fields turned to
-- text; one character of the line is looked at, as a typewriter effect would. Returns a
-- checksum of the lines' lengths and the characters looked at.
local tostring, byte = tostring, string.byte
local function pad2(v) return (v < 10 and "0" or "") .. tostring(v) end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(200000, function(n)
  local self = { hp = 100, maxhp = 120, gold = 0, level = 1, pname = "Aria" }
  local check = 0
  for f = 0, n - 1 do
    self.hp = (self.hp + 7) % (self.maxhp + 1)
    self.gold = self.gold + f % 13
    if f % 500 == 499 then self.level = self.level + 1 end
    local secs = f // 60
    local text = self.pname .. " Lv" .. tostring(self.level) .. "  HP " .. tostring(self.hp) .. "/" ..
                 tostring(self.maxhp) .. "  Gold " .. tostring(self.gold) .. "  " .. pad2(secs // 60) ..
                 ":" .. pad2(secs % 60)
    local len = #text
    check = (check * 31 + len + byte(text, f % len + 1)) % 1000003
  end
  return check
end)
