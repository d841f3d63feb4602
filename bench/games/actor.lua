-- One actor's step run n times: a function reads and writes a dozen of the object's fields
-- (position, speed, timers, health, state) through if/else branches. Every position it reaches
-- is exact in single precision, in which the game code's instance keeps x and y.
local function step(self)
  self.vy = self.vy + self.grav
  self.x = self.x + self.vx
  self.y = self.y + self.vy
  if self.y > 400 then
    self.y = 400
    self.vy = -math.floor(self.vy * 0.8)
    self.bounces = self.bounces + 1
  end
  if self.x < 0 then
    self.x = 0
    self.vx = -self.vx
  elseif self.x > 640 then
    self.x = 640
    self.vx = -self.vx
  end
  self.timer = self.timer + 1
  if self.timer >= 30 then
    self.timer = 0
    if self.state == 0 then
      self.state = 1
      self.vx = self.vx * 2
    else
      self.state = 0
      self.vx = self.vx / 2
    end
  end
  self.cooldown = self.cooldown - 1
  if self.cooldown <= 0 then
    self.cooldown = 7
    self.shots = self.shots + 1
    self.hp = self.hp - 1
    if self.hp <= 0 then self.hp = 100 end
  end
  self.score = self.score + self.hp % 10
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(3000000, function(n)
  local self = { x = 100, y = 50, vx = 3.5, vy = 0, grav = 0.5, timer = 0, state = 0,
                 cooldown = 7, shots = 0, hp = 100, bounces = 0, score = 0 }
  for _ = 1, n do step(self) end
  return math.floor(self.x * 1000 + self.y * 1000) + self.shots + self.bounces * 7 + self.score
end)
