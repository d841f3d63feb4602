; A grazing simulation whose whole state lives in globals: the size, the clock and the tallies
; as global scalars, the food as a 2-D global array (an array of rows), the grazers as global
; arrays of positions and energy. Each tick the food grows (and is culled when too high), and
; every grazer moves, eats what its cell holds and spends energy, starting afresh when it runs
; out. Globals are read with the fast global push and by kind, rows and cells through the
; nested forms. Returns a checksum of the food and grazers and the tallies.
;   function tick() {
;       for (var y = 0; y < global.h; y++)
;           for (var x = 0; x < global.w; x++) {
;               var f = global.food[y][x] + (((x + y + global.clock) % 5 == 0) ? 3 : 1);
;               if (f > 20) { global.food[y][x] = f - 15; global.culled++; }
;               else global.food[y][x] = f;
;           }
;       for (var i = 0; i < global.count; i++) {
;           var gx = (global.gx[i] + (i % 3) - 1 + global.w) % global.w;
;           var gy = (global.gy[i] + ((i + global.clock) % 3) - 1 + global.h) % global.h;
;           global.gx[i] = gx; global.gy[i] = gy;
;           global.energy[i] += global.food[gy][gx];
;           global.food[gy][gx] = 0;
;           global.energy[i] -= 4;
;           if (global.energy[i] < 0) { global.energy[i] = 30; global.starved++; }
;       }
;       global.clock++;
;   }
== qel_Script_tick args=0
    push.i.e 0
    pop.v.i local $y$
rows:
    push.l.v $y$
    push.g.v $h$
    set.v.v lt
    bf grown
    push.i.e 0
    pop.v.i local $x$
cols:
    push.l.v $x$
    push.v global $w$
    set.v.v lt
    bf next_row
    ; f = global.food[y][x] + (((x + y + global.clock) % 5 == 0) ? 3 : 1)
    push.l.v $y$
    conv.v.i
    push.v global $food$ []
    push.l.v $x$
    conv.v.i
    pushaf
    push.l.v $x$
    push.l.v $y$
    add.v.v
    push.g.v $clock$
    add.v.v
    push.i.e 5
    mod.i.v
    push.i.e 0
    set.i.v eq
    bf slow
    push.i.e 3
    b grow
slow:
    push.i.e 1
grow:
    add.i.v
    pop.v.v local $f$
    push.l.v $f$
    push.i.e 20
    set.i.v gt
    bf keep
    ; global.food[y][x] = f - 15, global named by its kind on the stack
    push.l.v $f$
    push.i.e 15
    sub.i.v
    push.i.e -5
    push.l.v $y$
    conv.v.i
    push.v stack $food$ +wr
    push.l.v $x$
    conv.v.i
    popaf
    push.v global $culled$
    push.i.e 1
    add.i.v
    pop.v.v global $culled$
    b next_col
keep:
    ; global.food[y][x] = f, the row made ready by pushac on the array's value
    push.l.v $f$
    push.g.v $food$
    push.l.v $y$
    conv.v.i
    pushac
    push.l.v $x$
    conv.v.i
    popaf
next_col:
    push.l.v $x$
    push.i.e 1
    add.i.v
    pop.v.v local $x$
    b cols
next_row:
    push.l.v $y$
    push.i.e 1
    add.i.v
    pop.v.v local $y$
    b rows
grown:
    push.i.e 0
    pop.v.i local $i$
grazers:
    push.l.v $i$
    push.g.v $count$
    set.v.v lt
    bf grazed
    ; gx = (global.gx[i] + (i % 3) - 1 + global.w) % global.w
    push.l.v $i$
    conv.v.i
    push.v global $gx$ []
    push.l.v $i$
    push.i.e 3
    mod.i.v
    add.v.v
    push.i.e 1
    sub.i.v
    push.g.v $w$
    add.v.v
    push.g.v $w$
    mod.v.v
    pop.v.v local $gx$
    ; gy = (global.gy[i] + ((i + global.clock) % 3) - 1 + global.h) % global.h
    push.i.e -5
    push.l.v $i$
    conv.v.i
    push.v stack $gy$ []
    push.l.v $i$
    push.v global $clock$
    add.v.v
    push.i.e 3
    mod.i.v
    add.v.v
    push.i.e 1
    sub.i.v
    push.v global $h$
    add.v.v
    push.v global $h$
    mod.v.v
    pop.v.v local $gy$
    push.l.v $gx$
    push.l.v $i$
    conv.v.i
    pop.v.v global $gx$ []
    push.l.v $gy$
    push.i.e -5
    push.l.v $i$
    conv.v.i
    pop.v.v stack $gy$ []
    ; global.energy[i] += global.food[gy][gx]: kind and index duplicated, stored value first
    push.i.e -5
    push.l.v $i$
    conv.v.i
    dup.i 1
    push.v stack $energy$ []
    push.i.e -5
    push.l.v $gy$
    conv.v.i
    push.v stack $food$ []
    push.l.v $gx$
    conv.v.i
    pushaf
    add.v.v
    pop.i.v stack $energy$ []
    ; global.food[gy][gx] = 0
    push.i.e 0
    conv.i.v
    push.l.v $gy$
    conv.v.i
    push.v global $food$ +wr
    push.l.v $gx$
    conv.v.i
    popaf
    ; global.energy[i] -= 4
    push.l.v $i$
    conv.v.i
    push.v global $energy$ []
    push.i.e 4
    sub.i.v
    push.l.v $i$
    conv.v.i
    pop.v.v global $energy$ []
    push.l.v $i$
    conv.v.i
    push.v global $energy$ []
    push.i.e 0
    set.i.v lt
    bf fed
    push.i.e 30
    conv.i.v
    push.l.v $i$
    conv.v.i
    pop.v.v global $energy$ []
    push.g.v $starved$
    push.i.e 1
    add.i.v
    pop.v.v global $starved$
fed:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b grazers
grazed:
    push.v global $clock$
    push.i.e 1
    add.i.v
    pop.v.v global $clock$
    exit.i

;   function main(ticks) {
;       global.w = 40; global.h = 30; global.count = 60;
;       global.clock = 0; global.culled = 0; global.starved = 0;
;       global.food = []; global.gx = []; global.gy = []; global.energy = [];
;       for (var y = 0; y < global.h; y++)
;           for (var x = 0; x < global.w; x++) global.food[y][x] = (x * 3 + y * 5) % 7;
;       for (var i = 0; i < global.count; i++) {
;           global.gx[i] = (i * 11) % global.w; global.gy[i] = (i * 7) % global.h;
;           global.energy[i] = 20;
;       }
;       for (var t = 0; t < ticks; t++) tick();
;       var check = 0;
;       for (var y = 0; y < global.h; y++)
;           for (var x = 0; x < global.w; x++) check = (check * 3 + global.food[y][x]) % 1000003;
;       for (var i = 0; i < global.count; i++)
;           check = (check * 7 + global.gx[i] + global.gy[i] * 40 + global.energy[i]) % 1000003;
;       return check * 1000 + (global.culled + global.starved) % 1000;
;   }
== qel_Script_main args=1
    push.i.e 40
    conv.i.v
    pop.v.v global $w$
    push.i.e 30
    conv.i.v
    pop.v.v global $h$
    push.i.e 60
    conv.i.v
    pop.v.v global $count$
    push.i.e 0
    pop.v.i global $clock$
    push.i.e 0
    pop.v.i global $culled$
    push.i.e 0
    pop.v.i global $starved$
    call.i @@NewQELArray@@ 0
    pop.v.v global $food$
    call.i @@NewQELArray@@ 0
    pop.v.v global $gx$
    call.i @@NewQELArray@@ 0
    pop.v.v global $gy$
    call.i @@NewQELArray@@ 0
    pop.v.v global $energy$
    push.i.e 0
    pop.v.i local $y$
init_rows:
    push.l.v $y$
    push.g.v $h$
    set.v.v lt
    bf init_grazers
    push.i.e 0
    pop.v.i local $x$
init_cols:
    push.l.v $x$
    push.g.v $w$
    set.v.v lt
    bf init_next_row
    push.l.v $x$
    push.i.e 3
    mul.i.v
    push.l.v $y$
    push.i.e 5
    mul.i.v
    add.v.v
    push.i.e 7
    mod.i.v
    push.i.e -5
    push.l.v $y$
    conv.v.i
    push.v stack $food$ +wr
    push.l.v $x$
    conv.v.i
    popaf
    push.l.v $x$
    push.i.e 1
    add.i.v
    pop.v.v local $x$
    b init_cols
init_next_row:
    push.l.v $y$
    push.i.e 1
    add.i.v
    pop.v.v local $y$
    b init_rows
init_grazers:
    push.i.e 0
    pop.v.i local $i$
init_each:
    push.l.v $i$
    push.g.v $count$
    set.v.v lt
    bf ticks
    push.l.v $i$
    push.i.e 11
    mul.i.v
    push.g.v $w$
    mod.v.v
    push.l.v $i$
    conv.v.i
    pop.v.v global $gx$ []
    push.l.v $i$
    push.i.e 7
    mul.i.v
    push.g.v $h$
    mod.v.v
    push.l.v $i$
    conv.v.i
    pop.v.v global $gy$ []
    push.i.e 20
    conv.i.v
    push.l.v $i$
    conv.v.i
    pop.v.v global $energy$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b init_each
ticks:
    push.i.e 0
    pop.v.i local $t$
run:
    push.l.v $t$
    push.v bargs $argument0$
    set.v.v lt
    bf ran
    call.i qel_Script_tick 0
    popz.v
    push.l.v $t$
    push.i.e 1
    add.i.v
    pop.v.v local $t$
    b run
ran:
    push.i.e 0
    pop.v.i local $check$
    push.i.e 0
    pop.v.i local $y$
sum_rows:
    push.l.v $y$
    push.g.v $h$
    set.v.v lt
    bf sum_grazers
    push.i.e 0
    pop.v.i local $x$
sum_cols:
    push.l.v $x$
    push.g.v $w$
    set.v.v lt
    bf sum_next_row
    push.l.v $check$
    push.i.e 3
    mul.i.v
    push.g.v $food$
    push.l.v $y$
    conv.v.i
    pushaf
    push.l.v $x$
    conv.v.i
    pushaf
    add.v.v
    push.i 1000003
    mod.i.v
    pop.v.v local $check$
    push.l.v $x$
    push.i.e 1
    add.i.v
    pop.v.v local $x$
    b sum_cols
sum_next_row:
    push.l.v $y$
    push.i.e 1
    add.i.v
    pop.v.v local $y$
    b sum_rows
sum_grazers:
    push.i.e 0
    pop.v.i local $i$
sum_each:
    push.l.v $i$
    push.g.v $count$
    set.v.v lt
    bf summed
    push.l.v $check$
    push.i.e 7
    mul.i.v
    push.l.v $i$
    conv.v.i
    push.v global $gx$ []
    add.v.v
    push.l.v $i$
    conv.v.i
    push.v global $gy$ []
    push.i.e 40
    mul.i.v
    add.v.v
    push.l.v $i$
    conv.v.i
    push.v global $energy$ []
    add.v.v
    push.i 1000003
    mod.i.v
    pop.v.v local $check$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b sum_each
summed:
    push.l.v $check$
    push.i 1000
    mul.i.v
    push.g.v $culled$
    push.g.v $starved$
    add.v.v
    push.i 1000
    mod.i.v
    add.v.v
    ret.v
