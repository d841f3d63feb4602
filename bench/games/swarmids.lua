-- 500 actors (tables standing for the instances) stepped through the references kept in a
-- list: position and health read and written, bounced off the room's edges, hurt near a
-- moving hazard. Returns the deaths times 1000000 plus a checksum of the final state.
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(2000, function(steps)
  local ids, seed = {}, 11
  for i = 0, 499 do ids[i] = { x = 0, y = 0, hp = 0, vx = 0, vy = 0 } end
  for i = 0, 499 do
    local inst = ids[i]
    seed = (seed * 16807) % 2147483647; inst.x = seed % 640
    seed = (seed * 16807) % 2147483647; inst.y = seed % 480
    inst.hp = 50 + i % 50; inst.vx = i % 7 - 3; inst.vy = i % 5 - 2
  end
  local deaths = 0
  for s = 0, steps - 1 do
    local hx, hy = (s * 3) % 640, (s * 2) % 480
    for i = 0, 499 do
      local inst = ids[i]
      local nx = inst.x + inst.vx
      if nx < 0 or nx >= 640 then inst.vx = -inst.vx; nx = inst.x + inst.vx end
      local ny = inst.y + inst.vy
      if ny < 0 or ny >= 480 then inst.vy = -inst.vy; ny = inst.y + inst.vy end
      inst.x, inst.y = nx, ny
      if math.abs(nx - hx) + math.abs(ny - hy) < 120 then inst.hp = inst.hp - 7
      elseif inst.hp < 100 then inst.hp = inst.hp + 1 end
      if inst.hp <= 0 then deaths = deaths + 1; inst.hp = 100; inst.x = (i * 13) % 640 end
    end
  end
  local check = 0
  for i = 0, 499 do
    local inst = ids[i]
    check = (check * 7 + inst.x * 3 + inst.y * 5 + inst.hp) % 1000003
  end
  return deaths * 1000000 + check
end)
