-- A state machine: 24 enemies each run enemy_step, which branches on the enemy's state (idle,
-- patrol, chase, attack, flee), moves it, counts its hits and changes state by timers and the
-- distance to the player, whose position the controller passes in. Returns a checksum of the
-- enemies' states, hits and positions.
local IDLE, PATROL, CHASE, ATTACK, FLEE = 0, 1, 2, 3, 4
local abs = math.abs
local function sign(v) if v > 0 then return 1 elseif v < 0 then return -1 else return 0 end end
local function enemy_step(self, px, py)
  local state = self.state
  if state == IDLE then
    self.timer = self.timer - 1
    if self.timer <= 0 then self.state = PATROL; self.timer = 40 end
  elseif state == PATROL then
    self.x = self.x + self.dir * 2
    if self.x < 0 or self.x > 640 then self.dir = -self.dir end
    if abs(px - self.x) + abs(py - self.y) < 150 then self.state = CHASE
    else
      self.timer = self.timer - 1
      if self.timer <= 0 then self.state = IDLE; self.timer = 20 end
    end
  elseif state == CHASE then
    self.x = self.x + sign(px - self.x) * 3; self.y = self.y + sign(py - self.y) * 3
    local d = abs(px - self.x) + abs(py - self.y)
    if d < 12 then self.state = ATTACK; self.timer = 10
    elseif d > 220 then self.state = PATROL; self.timer = 40 end
  elseif state == ATTACK then
    self.timer = self.timer - 1
    if self.timer <= 0 then
      self.hits = self.hits + 1; self.hp = self.hp - 5
      if self.hp < 30 then self.state = FLEE else self.state = CHASE end
    end
  elseif state == FLEE then
    self.x = self.x - sign(px - self.x) * 4; self.y = self.y - sign(py - self.y) * 4
    self.hp = self.hp + 1
    if self.hp >= 80 then self.state = PATROL; self.timer = 40 end
  end
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(40000, function(n)
  local ctl = {}
  local ids = {}
  for i = 0, 23 do
    ids[i] = { x = (i * 26) % 640, y = (i * 19) % 480, state = IDLE, timer = i % 30,
               dir = 1 - 2 * (i % 2), hp = 100, hits = 0 }
  end
  for s = 0, n - 1 do
    ctl.player_x = (s * 3) % 640; ctl.player_y = 140 + (s * 5) % 200
    for i = 0, 23 do enemy_step(ids[i], ctl.player_x, ctl.player_y) end
  end
  local check = 0
  for i = 0, 23 do
    local e = ids[i]
    check = (check * 31 + e.state * 1000 + e.hits * 7 + abs(e.x) + abs(e.y) * 3) % 1000003
  end
  return check
end)
