-- A command interpreter driven by a chain of string comparisons: each round picks a pseudo-random
-- command name from a list of eight and dispatches on it, the way games map input actions or
-- save-file keys to behaviour. Returns a checksum of what the commands did.
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(5000000, function(n)
  local cmds = { [0] = "idle", "walk", "run", "jump", "crouch", "attack", "defend", "use" }
  local seed, x, y, score = 5, 0, 0, 0
  for _ = 1, n do
    seed = (seed * 1103 + 12345) % 65536
    local cmd = cmds[seed % 8]
    if cmd == "idle" then score = score + 1
    elseif cmd == "walk" then x = x + 1
    elseif cmd == "run" then x = x + 3
    elseif cmd == "jump" then y = y + 2
    elseif cmd == "crouch" then y = y - 1
    elseif cmd == "attack" then score = score + 5
    elseif cmd == "defend" then score = score - 2
    elseif cmd == "use" then x = x - 1; score = score + 2
    else x = 0 end
  end
  return score * 1000 + x * 100 + y
end)
