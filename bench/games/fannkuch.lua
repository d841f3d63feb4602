-- Fannkuch: every permutation of 1..n flipped until 1 comes first; returns
-- checksum * 1000 + the most flips.
local function fannkuch(n)
  local p, q, s = {}, {}, {}
  local sign, maxflips, sum = 1, 0, 0
  for i = 1, n do p[i] = i; q[i] = i; s[i] = i end
  while true do
    local q1 = p[1]
    if q1 ~= 1 then
      for i = 2, n do q[i] = p[i] end
      local flips = 1
      while true do
        local qq = q[q1]
        if qq == 1 then
          sum = sum + sign * flips
          if flips > maxflips then maxflips = flips end
          break
        end
        q[q1] = q1
        if q1 >= 4 then
          local i, j = 2, q1 - 1
          repeat
            local t = q[i]; q[i] = q[j]; q[j] = t
            i = i + 1; j = j - 1
          until i >= j
        end
        q1 = qq
        flips = flips + 1
      end
    end
    if sign == 1 then
      local t = p[2]; p[2] = p[1]; p[1] = t
      sign = -1
    else
      local t = p[2]; p[2] = p[3]; p[3] = t
      sign = 1
      local i = 3
      while i <= n do
        local sx = s[i]
        if sx ~= 1 then s[i] = sx - 1; break end
        if i == n then return sum * 1000 + maxflips end
        s[i] = i
        local t1 = p[1]
        for j = 1, i do p[j] = p[j + 1] end
        p[i + 1] = t1
        i = i + 1
      end
    end
  end
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(9, function(n) return fannkuch(n) end)
