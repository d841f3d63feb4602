; A state machine with switch: 24 enemy instances (copies of the running one, made without
; events) each run the script enemy_step inside a with-block, as their Step event would; it
; switches on the instance's state (idle, patrol, chase, attack, flee) and moves the enemy,
; counts its hits and changes state by timers and the distance to the player, whose position the
; controller passes in. Returns a checksum of the enemies' states, hits and positions.
;   enum ES { idle, patrol, chase, attack, flee }
;   function enemy_step(px, py) {
;       switch (state) {
;       case ES.idle:
;           timer -= 1;
;           if (timer <= 0) { state = ES.patrol; timer = 40; }
;           break;
;       case ES.patrol:
;           x += dir * 2;
;           if (x < 0 || x > 640) dir = -dir;
;           if (abs(px - x) + abs(py - y) < 150) { state = ES.chase; break; }
;           timer -= 1;
;           if (timer <= 0) { state = ES.idle; timer = 20; }
;           break;
;       case ES.chase:
;           x += sign(px - x) * 3; y += sign(py - y) * 3;
;           var d = abs(px - x) + abs(py - y);
;           if (d < 12) { state = ES.attack; timer = 10; }
;           else if (d > 220) { state = ES.patrol; timer = 40; }
;           break;
;       case ES.attack:
;           timer -= 1;
;           if (timer <= 0) { hits += 1; hp -= 5; state = hp < 30 ? ES.flee : ES.chase; }
;           break;
;       case ES.flee:
;           x -= sign(px - x) * 4; y -= sign(py - y) * 4;
;           hp += 1;
;           if (hp >= 80) { state = ES.patrol; timer = 40; }
;           break;
;       }
;   }
== qel_Script_enemy_step args=2
    push.v self $state$
    dup.v 0
    push.i.e 0
    set.i.v eq
    bt case_idle
    dup.v 0
    push.i.e 1
    set.i.v eq
    bt case_patrol
    dup.v 0
    push.i.e 2
    set.i.v eq
    bt case_chase
    dup.v 0
    push.i.e 3
    set.i.v eq
    bt case_attack
    dup.v 0
    push.i.e 4
    set.i.v eq
    bt case_flee
    b switch_end
case_idle:
    push.v self $timer$
    push.i.e 1
    sub.i.v
    pop.v.v self $timer$
    push.v self $timer$
    push.i.e 0
    set.i.v le
    bf switch_end
    push.i.e 1
    conv.i.v
    pop.v.v self $state$
    push.i.e 40
    conv.i.v
    pop.v.v self $timer$
    b switch_end
case_patrol:
    push.v self $x$
    push.v self $dir$
    push.i.e 2
    mul.i.v
    add.v.v
    pop.v.v self $x$
    push.v self $x$
    push.i.e 0
    set.i.v lt
    bt turn
    push.v self $x$
    push.i 640
    set.i.v gt
    bf no_turn
turn:
    push.v self $dir$
    neg.v.v
    pop.v.v self $dir$
no_turn:
    push.v bargs $argument0$
    push.v self $x$
    sub.v.v
    call.i abs 1
    push.v bargs $argument1$
    push.v self $y$
    sub.v.v
    call.i abs 1
    add.v.v
    push.i.e 150
    set.i.v lt
    bf patrol_on
    push.i.e 2
    conv.i.v
    pop.v.v self $state$
    b switch_end
patrol_on:
    push.v self $timer$
    push.i.e 1
    sub.i.v
    pop.v.v self $timer$
    push.v self $timer$
    push.i.e 0
    set.i.v le
    bf switch_end
    push.i.e 0
    conv.i.v
    pop.v.v self $state$
    push.i.e 20
    conv.i.v
    pop.v.v self $timer$
    b switch_end
case_chase:
    push.v self $x$
    push.v bargs $argument0$
    push.v self $x$
    sub.v.v
    call.i sign 1
    push.i.e 3
    mul.i.v
    add.v.v
    pop.v.v self $x$
    push.v self $y$
    push.v bargs $argument1$
    push.v self $y$
    sub.v.v
    call.i sign 1
    push.i.e 3
    mul.i.v
    add.v.v
    pop.v.v self $y$
    push.v bargs $argument0$
    push.v self $x$
    sub.v.v
    call.i abs 1
    push.v bargs $argument1$
    push.v self $y$
    sub.v.v
    call.i abs 1
    add.v.v
    pop.v.v local $d$
    push.l.v $d$
    push.i.e 12
    set.i.v lt
    bf not_near
    push.i.e 3
    conv.i.v
    pop.v.v self $state$
    push.i.e 10
    conv.i.v
    pop.v.v self $timer$
    b switch_end
not_near:
    push.l.v $d$
    push.i.e 220
    set.i.v gt
    bf switch_end
    push.i.e 1
    conv.i.v
    pop.v.v self $state$
    push.i.e 40
    conv.i.v
    pop.v.v self $timer$
    b switch_end
case_attack:
    push.v self $timer$
    push.i.e 1
    sub.i.v
    pop.v.v self $timer$
    push.v self $timer$
    push.i.e 0
    set.i.v le
    bf switch_end
    push.v self $hits$
    push.i.e 1
    add.i.v
    pop.v.v self $hits$
    push.v self $hp$
    push.i.e 5
    sub.i.v
    pop.v.v self $hp$
    push.v self $hp$
    push.i.e 30
    set.i.v lt
    bf keep_chasing
    push.i.e 4
    b chosen
keep_chasing:
    push.i.e 2
chosen:
    conv.i.v
    pop.v.v self $state$
    b switch_end
case_flee:
    push.v self $x$
    push.v bargs $argument0$
    push.v self $x$
    sub.v.v
    call.i sign 1
    push.i.e 4
    mul.i.v
    sub.v.v
    pop.v.v self $x$
    push.v self $y$
    push.v bargs $argument1$
    push.v self $y$
    sub.v.v
    call.i sign 1
    push.i.e 4
    mul.i.v
    sub.v.v
    pop.v.v self $y$
    push.v self $hp$
    push.i.e 1
    add.i.v
    pop.v.v self $hp$
    push.v self $hp$
    push.i.e 80
    set.i.v ge
    bf switch_end
    push.i.e 1
    conv.i.v
    pop.v.v self $state$
    push.i.e 40
    conv.i.v
    pop.v.v self $timer$
    b switch_end
switch_end:
    popz.v
    exit.i

;   function main(n) {
;       var ids = [];
;       for (var i = 0; i < 24; i++) {
;           var inst = instance_copy(false);
;           with (inst) {
;               x = (i * 26) % 640; y = (i * 19) % 480;
;               state = ES.idle; timer = i % 30; dir = 1 - 2 * (i % 2); hp = 100; hits = 0;
;           }
;           ids[i] = inst;
;       }
;       for (var s = 0; s < n; s++) {
;           player_x = (s * 3) % 640; player_y = 140 + (s * 5) % 200;
;           for (var i = 0; i < 24; i++) with (ids[i]) enemy_step(other.player_x, other.player_y);
;       }
;       var check = 0;
;       for (var i = 0; i < 24; i++) {
;           var e = ids[i];
;           check = (check * 31 + e.state * 1000 + e.hits * 7 + abs(e.x) + abs(e.y) * 3) % 1000003;
;       }
;       return check;
;   }
== qel_Script_main args=1
    call.i @@NewQELArray@@ 0
    pop.v.v local $ids$
    push.i.e 0
    pop.v.i local $i$
make:
    push.l.v $i$
    push.i.e 24
    set.i.v lt
    bf made
    push.b false
    conv.b.v
    call.i instance_copy 1
    pop.v.v local $inst$
    push.l.v $inst$
    push.i.e -9
    pushenv make_env_end
make_env:
    push.l.v $i$
    push.i.e 26
    mul.i.v
    push.i 640
    mod.i.v
    pop.v.v self $x$
    push.l.v $i$
    push.i.e 19
    mul.i.v
    push.i 480
    mod.i.v
    pop.v.v self $y$
    push.i.e 0
    conv.i.v
    pop.v.v self $state$
    push.l.v $i$
    push.i.e 30
    mod.i.v
    pop.v.v self $timer$
    push.i.e 1
    push.i.e 2
    push.l.v $i$
    push.i.e 2
    mod.i.v
    mul.v.i
    sub.v.i
    pop.v.v self $dir$
    push.i.e 100
    conv.i.v
    pop.v.v self $hp$
    push.i.e 0
    conv.i.v
    pop.v.v self $hits$
make_env_end:
    popenv make_env
    push.l.v $inst$
    push.i.e -7
    push.l.v $i$
    conv.v.i
    pop.v.v stack $ids$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b make
made:
    push.i.e 0
    pop.v.i local $s$
steps:
    push.l.v $s$
    push.v bargs $argument0$
    set.v.v lt
    bf stepped
    push.l.v $s$
    push.i.e 3
    mul.i.v
    push.i 640
    mod.i.v
    pop.v.v self $player_x$
    push.i 140
    push.l.v $s$
    push.i.e 5
    mul.i.v
    push.i 200
    mod.i.v
    add.v.i
    pop.v.v self $player_y$
    push.i.e 0
    pop.v.i local $i$
each:
    push.l.v $i$
    push.i.e 24
    set.i.v lt
    bf each_done
    push.i.e -7
    push.l.v $i$
    conv.v.i
    push.v stack $ids$ []
    push.i.e -9
    pushenv env_end
env:
    push.v other $player_y$
    push.v other $player_x$
    call.i qel_Script_enemy_step 2
    popz.v
env_end:
    popenv env
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b each
each_done:
    push.l.v $s$
    push.i.e 1
    add.i.v
    pop.v.v local $s$
    b steps
stepped:
    push.i.e 0
    pop.v.i local $check$
    push.i.e 0
    pop.v.i local $i$
sum:
    push.l.v $i$
    push.i.e 24
    set.i.v lt
    bf summed
    push.i.e -7
    push.l.v $i$
    conv.v.i
    push.v stack $ids$ []
    pop.v.v local $e$
    push.l.v $check$
    push.i.e 31
    mul.i.v
    push.l.v $e$
    push.i.e -9
    push.v stack $state$
    push.i 1000
    mul.i.v
    add.v.v
    push.l.v $e$
    push.i.e -9
    push.v stack $hits$
    push.i.e 7
    mul.i.v
    add.v.v
    push.l.v $e$
    push.i.e -9
    push.v stack $x$
    call.i abs 1
    add.v.v
    push.l.v $e$
    push.i.e -9
    push.v stack $y$
    call.i abs 1
    push.i.e 3
    mul.i.v
    add.v.v
    push.i 1000003
    mod.i.v
    pop.v.v local $check$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b sum
summed:
    push.l.v $check$
    ret.v
