/* placeholder */
int mrtfill_fault_gl_placeholder;
