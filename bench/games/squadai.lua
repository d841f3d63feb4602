-- Instances reading each other's variables: 40 objects each chase a target object that they
-- keep in a field. The controller steps them; each reads its target's x, y and hp, hurts it when
-- close, counts kills on itself and on the controller, and now and then takes its target's
-- target. Returns the kills times 100000 plus a checksum of the squad.
local function sign(v) if v > 0 then return 1 elseif v < 0 then return -1 else return 0 end end
local abs = math.abs
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(30000, function(n)
  local ctl = { total_kills = 0, tick = 0 }
  local ids = {}
  for i = 0, 39 do
    ids[i] = { x = (i * 53) % 640, y = (i * 97) % 480, hp = 100, atk = 3 + i % 5, spd = 1 + i % 3, kills = 0 }
  end
  for i = 0, 39 do ids[i].target = ids[(i * 7 + 3) % 40] end
  for s = 0, n - 1 do
    ctl.tick = s
    for i = 0, 39 do
      local self, other = ids[i], ctl
      local t = self.target
      local dx, dy = t.x - self.x, t.y - self.y
      if abs(dx) + abs(dy) < 30 then
        t.hp = t.hp - self.atk
        if t.hp <= 0 then
          t.hp = 100; t.x = (t.x + 320) % 640
          self.kills = self.kills + 1; other.total_kills = other.total_kills + 1
        end
      else
        self.x = self.x + sign(dx) * self.spd; self.y = self.y + sign(dy) * self.spd
      end
      if (other.tick + i) % 25 == 0 then self.target = t.target end
    end
  end
  local check = 0
  for i = 0, 39 do
    local inst = ids[i]
    check = (check * 7 + inst.x + inst.y * 3 + inst.hp + inst.kills) % 99991
  end
  return ctl.total_kills * 100000 + check
end)
