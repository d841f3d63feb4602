; Constructors and methods: 2-D vectors made with new, whose constructor keeps a static counter
; of the vectors made and static methods (add, dot) shared through the constructor's statics,
; and gives each vector a method of its own bound to it (len2). The loop makes vectors and
; calls their methods through their members. Returns a checksum of the results and the count
; read from the last vector (found through its prototype).
;   function Vec(x, y) constructor {
;       static count = 0;
;       static add = function(o) { return new Vec(x + o.x, y + o.y); };
;       static dot = function(o) { return x * o.x + y * o.y; };
;       count += 1;
;       self.x = x; self.y = y;
;       len2 = method(self, function() { return x * x + y * y; });
;   }
== qel_Script_Vec args=2 constructor
    isstaticok
    bt statics_done
    push.i.e 0
    conv.i.v
    pop.v.v static $count$
    pushref fn:qel_Script_Vec_add
    push.b.v $undefined$
    call.i method 2
    pop.v.v static $add$
    pushref fn:qel_Script_Vec_dot
    push.v builtin $undefined$
    call.i method 2
    pop.v.v static $dot$
    setstatic
statics_done:
    push.v static $count$
    push.i.e 1
    add.i.v
    pop.v.v static $count$
    push.v arg #0
    pop.v.v self $x$
    push.v arg #1
    pop.v.v self $y$
    pushref fn:qel_Script_Vec_len2
    call.i @@This@@ 0
    call.i method 2
    pop.v.v self $len2$
    exit.i

== qel_Script_Vec_add args=1
    push.v self $y$
    push.v arg #0
    push.v holder $y$
    add.v.v
    push.v self $x$
    push.v arg #0
    push.i.e -9
    push.v stack $x$
    add.v.v
    pushref fn:qel_Script_Vec
    call.i @@NewQELObject@@ 3
    ret.v

== qel_Script_Vec_dot args=1
    push.v self $x$
    push.v arg #0
    push.v holder $x$
    mul.v.v
    push.v self $y$
    push.v arg #0
    push.v holder $y$
    mul.v.v
    add.v.v
    ret.v

== qel_Script_Vec_len2 args=0
    push.v self $x$
    push.v self $x$
    mul.v.v
    push.v self $y$
    push.v self $y$
    mul.v.v
    add.v.v
    ret.v

;   function main(n) {
;       var total = 0, a;
;       for (var i = 0; i < n; i++) {
;           a = new Vec(i % 10, i % 7);
;           var b = new Vec(3, i % 5);
;           var c = a.add(b);
;           total = (total + c.dot(a) + c.len2()) % 1000003;
;       }
;       return total * 1000 + a.count % 997;
;   }
== qel_Script_main args=1
    push.i.e 0
    pop.v.i local $total$
    push.i.e 0
    pop.v.i local $i$
loop:
    push.l.v $i$
    push.v bargs $argument0$
    set.v.v lt
    bf done
    push.l.v $i$
    push.i.e 7
    mod.i.v
    push.l.v $i$
    push.i.e 10
    mod.i.v
    pushref fn:qel_Script_Vec
    call.i @@NewQELObject@@ 3
    pop.v.v local $a$
    push.l.v $i$
    push.i.e 5
    mod.i.v
    push.i.e 3
    conv.i.v
    pushref fn:qel_Script_Vec
    call.i @@NewQELObject@@ 3
    pop.v.v local $b$
    ; c = a.add(b): the method read from a copy of a left as its "this"
    push.l.v $b$
    push.l.v $a$
    dup.v 0
    push.v holder $add$
    call.v 1
    pop.v.v local $c$
    ; total = (total + c.dot(a) + c.len2()) % 1000003
    push.l.v $total$
    push.l.v $a$
    push.l.v $c$
    push.l.v $c$
    push.i.e -9
    push.v stack $dot$
    call.v 1
    add.v.v
    push.l.v $c$
    dup.v 0
    push.v holder $len2$
    call.v 0
    add.v.v
    push.i 1000003
    mod.i.v
    pop.v.v local $total$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b loop
done:
    push.l.v $total$
    push.i 1000
    mul.i.v
    push.l.v $a$
    push.v holder $count$
    push.i 997
    mod.i.v
    add.v.v
    ret.v
